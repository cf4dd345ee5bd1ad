pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// The themed pop-up menu: white, rounded, a soft shadow; its entries are
// PopupMenuItems. Arrow keys, Enter and Escape work as in any menu.
C.Menu {
    id: menu

    padding: 6
    implicitWidth: 180
    background: Item {
        implicitWidth: 180
        SoftShadow {
            anchors.fill: parent
            radius: 14
            blur: 10
            offsetY: 3
            color: Theme.dialogShadow
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
    }
}
