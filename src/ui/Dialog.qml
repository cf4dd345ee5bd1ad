pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// The themed modal dialog: white, radius 24, a soft 16 % black shadow.
// Give it a `title`: screen readers announce the dialog by it (the
// Controls dialog names its accessible item by the title).
C.Dialog {
    id: dialog

    modal: true
    // Takes the keyboard while open: Tab stays inside, Escape closes it.
    focus: true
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
}
