pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Inbox
import Tesmo.Ui

// The compact bar's filters, in a sheet rising from the bottom. The level
// chosen here stays pending until "应用筛选"; any other way of closing
// (drag down, click outside, Escape) drops it. The source field edits the
// same text as the full bar's.
C.Drawer {
    id: sheet

    required property string sourceText
    required property string appliedLevel
    // The level shown by the selector while the sheet is open.
    property string pendingLevel

    signal sourceTextEdited(string text)
    signal applyRequested(string level)
    signal clearRequested()

    function show() {
        sheet.pendingLevel = sheet.appliedLevel
        sheet.open()
    }

    edge: Qt.BottomEdge
    modal: true
    focus: true
    dragMargin: 0
    width: parent ? parent.width : 400
    // Room for an on-screen keyboard below the fields.
    readonly property var inputMethod: Qt.inputMethod
    height: Math.min(column.implicitHeight + 40 + inputMethod.keyboardRectangle.height,
                     (parent ? parent.height : 600) - 40)
    onClosed: sheet.pendingLevel = sheet.appliedLevel

    background: Rectangle {
        color: Theme.surface
        radius: 24
        // Square bottom corners: the sheet sits on the window's edge.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: Theme.surface
        }
    }

    ColumnLayout {
        id: column
        x: Math.round((sheet.width - width) / 2)
        y: 12
        width: Math.min(520, sheet.width - 40)
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("筛选消息")

        Rectangle {
            objectName: "dragHandle"
            Layout.alignment: Qt.AlignHCenter
            width: 40
            height: 4
            radius: 2
            color: Theme.dragHandle
        }
        TextLabel {
            Layout.fillWidth: true
            Layout.topMargin: 18
            textStyle: Theme.titleLarge
            text: qsTr("筛选消息")
        }
        TextField {
            id: sourceField
            objectName: "sheetSourceField"
            Layout.fillWidth: true
            Layout.topMargin: 22
            label: qsTr("来源")
            hint: qsTr("支持模糊匹配")
            leadingIcon: "apps"
            text: sheet.sourceText
            onTextEdited: {
                sheet.sourceTextEdited(text)
                // The owner may cut the edit (length limits): show its text.
                if (text !== sheet.sourceText)
                    text = Qt.binding(() => sheet.sourceText)
            }
        }
        LevelSelector {
            objectName: "sheetLevelSelector"
            Layout.fillWidth: true
            Layout.topMargin: 20
            level: sheet.pendingLevel
            onLevelChosen: level => sheet.pendingLevel = level
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            spacing: 12
            TextButton {
                objectName: "sheetClearButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 50
                text: qsTr("清除筛选")
                onClicked: {
                    sheet.close()
                    sheet.clearRequested()
                }
            }
            FilledButton {
                objectName: "sheetApplyButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("应用筛选")
                onClicked: {
                    const level = sheet.pendingLevel
                    sheet.close()
                    sheet.applyRequested(level)
                }
            }
        }
    }
}
