pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// The keyboard focus ring: drawn just outside its parent while `shown`
// (bind it to the control's visualFocus, which a mouse click never sets).
Rectangle {
    objectName: "focusRing"
    property bool shown: false
    property real controlRadius: 0

    anchors.fill: parent
    anchors.margins: -(Theme.focusRingWidth + Theme.focusRingGap)
    radius: controlRadius + Theme.focusRingWidth + Theme.focusRingGap
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
    visible: shown
    z: 100
    Accessible.ignored: true
}
