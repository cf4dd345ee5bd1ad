pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// One entry of a PopupMenu: an optional icon and the label.
C.MenuItem {
    id: entry

    property string iconName

    implicitHeight: 44
    leftPadding: 12
    rightPadding: 12
    font.pixelSize: 14
    font.weight: Font.Medium

    contentItem: Row {
        spacing: 10
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: entry.iconName
            size: 20
            color: Theme.secondaryText
            visible: entry.iconName !== ""
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: entry.text
            font: entry.font
            color: Theme.contentOnSurface
            textFormat: Text.PlainText
        }
    }
    background: Rectangle {
        implicitWidth: 168
        radius: 10
        color: entry.down ? Theme.pressedOverlay
             : entry.highlighted || entry.hovered ? Theme.hoverOverlay : "transparent"
        // The menu's list clips its entries: the ring is drawn inside.
        Item {
            anchors.fill: parent
            anchors.margins: Theme.focusRingWidth + Theme.focusRingGap
            FocusRing {
                shown: entry.visualFocus
                controlRadius: Math.max(0, 10 - Theme.focusRingWidth - Theme.focusRingGap)
            }
        }
    }
    Accessible.role: Accessible.MenuItem
    Accessible.name: entry.text
    Accessible.onPressAction: entry.triggered()
}
