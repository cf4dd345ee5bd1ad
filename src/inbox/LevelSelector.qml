pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// The drop-down field "等级". It always shows `level` (the applied level in
// the bar, the pending one in the sheet) and reports a choice with
// levelChosen; it keeps no choice of its own.
C.ComboBox {
    id: selector

    required property string level
    // The colour around the box, under the floating label's top half.
    property color surroundColor: Theme.surface

    signal levelChosen(string level)

    readonly property var options: [
        { label: qsTr("全部等级"), value: "" },
        { label: qsTr("普通"), value: "info" },
        { label: qsTr("成功"), value: "success" },
        { label: qsTr("提醒"), value: "warning" },
        { label: qsTr("异常"), value: "error" }
    ]
    function indexOfLevel(value: string): int {
        return Math.max(0, options.findIndex(o => o.value === value))
    }

    model: options
    textRole: "label"
    valueRole: "value"
    currentIndex: indexOfLevel(level)
    implicitWidth: 170
    implicitHeight: 56
    leftPadding: 46
    rightPadding: 36
    font.pixelSize: 16
    focusPolicy: Qt.StrongFocus

    TextMetrics {
        id: labelMetrics
        font.pixelSize: 12
        text: qsTr("等级")
    }

    // ↑ / ↓ on the closed box would apply (and reload) at every step: they
    // open the list instead, and Enter or a click applies the choice once.
    function openInsteadOfStepping(event: KeyEvent) {
        if (selector.popup.visible)
            event.accepted = false
        else
            selector.popup.open()
    }
    Keys.onUpPressed: event => selector.openInsteadOfStepping(event)
    Keys.onDownPressed: event => selector.openInsteadOfStepping(event)

    onActivated: index => {
        selector.levelChosen(selector.options[index].value)
        // Back to what the owner says is shown.
        selector.currentIndex = Qt.binding(() => selector.indexOfLevel(selector.level))
    }

    background: Rectangle {
        radius: Theme.fieldRadius
        color: Theme.fieldFill
        border.width: selector.activeFocus ? Theme.fieldFocusedBorderWidth : Theme.fieldBorderWidth
        border.color: selector.activeFocus ? Theme.primary : Theme.outline

        Icon {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "flag"
            size: 22
            color: Theme.fieldIcon
        }
        // Above the focus ring, whose line its chip breaks as it breaks the border.
        Rectangle {
            z: 101
            x: Theme.fieldPadding - 4
            y: -height / 2
            width: labelMetrics.advanceWidth + 8
            height: labelMetrics.height
            gradient: Gradient {
                GradientStop { position: 0.0; color: selector.surroundColor }
                GradientStop { position: 0.5; color: selector.surroundColor }
                GradientStop { position: 0.51; color: Theme.fieldFill }
                GradientStop { position: 1.0; color: Theme.fieldFill }
            }
            Text {
                x: 4
                text: labelMetrics.text
                textFormat: Text.PlainText
                font: labelMetrics.font
                color: selector.activeFocus ? Theme.primary : Theme.secondaryText
            }
        }
        FocusRing {
            shown: selector.visualFocus
            controlRadius: Theme.fieldRadius
        }
    }
    contentItem: Text {
        text: selector.displayText
        textFormat: Text.PlainText
        font: selector.font
        color: Theme.contentOnSurface
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Icon {
        x: selector.width - width - 10
        anchors.verticalCenter: parent.verticalCenter
        name: "arrow_drop_down"
        size: 24
        color: Theme.fieldIcon
    }
    delegate: C.ItemDelegate {
        id: optionDelegate
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 42
        highlighted: selector.highlightedIndex === index
        contentItem: Text {
            text: optionDelegate.modelData.label
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: optionDelegate.index === selector.currentIndex ? Font.DemiBold : Font.Normal
            color: optionDelegate.index === selector.currentIndex ? Theme.primary : Theme.contentOnSurface
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: optionDelegate.highlighted ? Theme.hoverOverlay : "transparent"
        }
        Accessible.name: modelData.label
    }
    popup: C.Popup {
        y: selector.height + 4
        // Kept inside the window (near its bottom the list overlaps the field).
        margins: 8
        width: selector.width
        implicitHeight: contentItem.implicitHeight + 12
        padding: 6
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: selector.popup.visible ? selector.delegateModel : null
            currentIndex: selector.highlightedIndex
        }
        background: Rectangle {
            radius: 12
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
    }

    Accessible.role: Accessible.ComboBox
    Accessible.name: qsTr("等级")
    Accessible.description: selector.displayText
    Accessible.onPressAction: selector.popup.open()
}
