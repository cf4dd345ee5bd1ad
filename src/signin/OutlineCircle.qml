pragma ComponentBehavior: Bound
import QtQuick

// A large decorative ring of the brand pane.
Rectangle {
    required property real diameter

    width: diameter
    height: diameter
    radius: diameter / 2
    color: "transparent"
    border.width: 1.5
    border.color: "#24FFFFFF"
    Accessible.ignored: true
}
