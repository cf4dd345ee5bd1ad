pragma ComponentBehavior: Bound
import QtQuick
import Tesmo

// The keyboard-focus outline around its parent, a small gap outside its edge.
// Controls show it while focus came from the keyboard, never after a click.
Rectangle {
    // The corner radius of the outlined control.
    property real controlRadius: 0

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -(Theme.focusRingGap + Theme.focusRingWidth)
    radius: controlRadius + Theme.focusRingGap + Theme.focusRingWidth
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
}
