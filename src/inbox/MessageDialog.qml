pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Inbox
import Tesmo.Ui

// One message in full: the level, the title and the body as selectable
// plain text. Shows the record it was opened with; closes with "关闭",
// "完成", Escape or a click outside.
Dialog {
    id: dialog

    // The message by role name: title, body, sourceName, time, level,
    // levelIcon, levelLabel.
    property var message: ({})
    readonly property string messageTitle: message.title ?? ""
    readonly property string messageBody: message.body ?? ""
    readonly property string level: message.level ?? "info"
    readonly property color levelColor: Theme.levelColor(level)
    readonly property real windowWidth: parent ? parent.width : 800
    readonly property real windowHeight: parent ? parent.height : 600

    function show(record: var) {
        dialog.message = record
        dialog.open()
    }

    title: messageTitle !== "" ? messageTitle : qsTr("消息详情")
    width: Math.min(620, windowWidth - 56)
    height: Math.min(implicitHeight, windowHeight * 0.84, windowHeight - 56)
    padding: 0
    topPadding: 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // 1. Who and when, and "关闭"
        RowLayout {
            Layout.fillWidth: true
            // One 24 px inset for all three parts; "关闭" sets its text, not
            // its hover shape, on that edge.
            Layout.margins: 20
            Layout.leftMargin: 24
            Layout.rightMargin: 24 - closeButton.rightPadding
            spacing: 14
            MessageIcon {
                level: dialog.level
                iconName: dialog.message.levelIcon ?? "notifications_none"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                TextLabel {
                    objectName: "dialogSource"
                    Layout.fillWidth: true
                    textStyle: Theme.titleMedium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: dialog.message.sourceName ?? ""
                }
                TextLabel {
                    objectName: "dialogTime"
                    Layout.fillWidth: true
                    textStyle: Theme.bodySmall
                    text: dialog.message.time ?? ""
                    visible: text !== ""
                }
            }
            TextButton {
                id: closeButton
                objectName: "closeButton"
                text: qsTr("关闭")
                onClicked: dialog.close()
            }
        }
        Divider { Layout.fillWidth: true }

        // 3. The message, scrolling when long
        Flickable {
            id: middle
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: middleColumn.implicitHeight + 40
            contentWidth: width
            contentHeight: middleColumn.implicitHeight + 40
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }

            ColumnLayout {
                id: middleColumn
                x: 24
                y: 20
                width: middle.width - 48
                spacing: 14

                Rectangle {
                    objectName: "levelPill"
                    implicitWidth: levelText.implicitWidth + 22
                    implicitHeight: levelText.implicitHeight + 10
                    radius: height / 2
                    color: Theme.tint(dialog.levelColor, 0.1)
                    Text {
                        id: levelText
                        anchors.centerIn: parent
                        text: dialog.message.levelLabel ?? ""
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: dialog.levelColor
                    }
                }
                TextLabel {
                    objectName: "dialogTitle"
                    Layout.fillWidth: true
                    textStyle: Theme.headlineSmall
                    text: dialog.messageTitle
                    // No empty line where a message has no title.
                    visible: text !== ""
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: bodyText.implicitHeight + 32
                    radius: 16
                    color: Theme.fieldFill
                    border.width: 1
                    border.color: Theme.outline

                    TextEdit {
                        id: bodyText
                        objectName: "dialogBody"
                        x: 16
                        y: 16
                        width: parent.width - 32
                        text: dialog.messageBody
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        activeFocusOnTab: true
                        persistentSelection: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: Theme.bodyLarge.size
                        color: Theme.contentOnSurface
                        selectionColor: Theme.primaryContainer
                        selectedTextColor: Theme.contentOnPrimaryContainer
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("消息正文")
                        Accessible.readOnly: true

                        TextLineHeight {
                            document: bodyText.textDocument
                            pixels: Math.round(Theme.bodyLarge.size * 1.7)
                        }

                        // The usual copy menu on a right click.
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: (point, button) => bodyMenu.popup()
                        }
                        PopupMenu {
                            id: bodyMenu
                            PopupMenuItem {
                                text: qsTr("复制")
                                iconName: "content_copy"
                                enabled: bodyText.selectedText !== ""
                                onTriggered: bodyText.copy()
                            }
                            PopupMenuItem {
                                text: qsTr("全选")
                                onTriggered: bodyText.selectAll()
                            }
                        }
                    }
                }
            }
        }
        Divider { Layout.fillWidth: true }

        // 5. Read mark and "完成"
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 8
            Icon {
                name: "done_all"
                size: 20
                color: Theme.primary
            }
            TextLabel {
                Layout.fillWidth: true
                textStyle: Theme.bodyMedium
                text: qsTr("已读")
            }
            FilledButton {
                objectName: "doneButton"
                text: qsTr("完成")
                onClicked: dialog.close()
            }
        }
    }
}
