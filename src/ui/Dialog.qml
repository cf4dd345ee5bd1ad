pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo

// The themed modal dialog: white, radius 24, a soft 16 % black shadow.
// Give it a `title`: screen readers announce the dialog by it.
C.Dialog {
    id: dialog

    modal: true
    anchors.centerIn: parent
    padding: 24
    topPadding: 24
    header: null
    footer: null

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: Theme.dialogRadius
            blur: Theme.dialogElevation
            offsetY: 6
            color: Theme.dialogShadow
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.dialogRadius
            color: Theme.dialogColor
        }
    }

    Accessible.role: Accessible.Dialog
    Accessible.name: dialog.title
}
