pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// One option of the unread tabs. The selected option is raised and does
// nothing when clicked; the other one highlights under the pointer.
C.AbstractButton {
    id: option

    required property string label
    required property bool selected
    property bool compact: false

    signal chosen()

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: compact ? 12 : 16
    rightPadding: compact ? 12 : 16
    implicitHeight: compact ? 30 : 34
    hoverEnabled: !selected
    focusPolicy: Qt.StrongFocus
    onClicked: if (!option.selected) option.chosen()

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: 10
            blur: 4
            offsetY: 1
            // Neutral grey: a tinted edge would read as the focus ring.
            color: Theme.dialogShadow
            opacity: option.selected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        }
        Rectangle {
            objectName: "optionFill"
            anchors.fill: parent
            radius: 10
            color: option.selected ? Theme.surface
                 : option.down ? Theme.tint(Theme.primaryContainer, 0.9)
                 : option.hovered ? Theme.tint(Theme.primaryContainer, 0.5)
                 : Theme.tint(Theme.surface, 0)
            Behavior on color { ColorAnimation { duration: 180; easing.type: Easing.OutCubic } }
        }
        FocusRing {
            shown: option.visualFocus
            controlRadius: 10
        }
    }
    contentItem: Text {
        text: option.label
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: option.compact ? 12 : 13
        font.weight: option.selected ? Font.DemiBold : Font.Medium
        color: option.selected ? Theme.contentOnSurface : Theme.secondaryText
        Behavior on color { ColorAnimation { duration: 180; easing.type: Easing.OutCubic } }
    }

    HoverHandler {
        cursorShape: option.selected ? Qt.ArrowCursor : Qt.PointingHandCursor
    }

    Accessible.role: Accessible.PageTab
    Accessible.name: option.label
    Accessible.selected: option.selected
    Accessible.onPressAction: option.clicked()
}
