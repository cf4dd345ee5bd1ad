pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// A small green dot with a soft glow; fixed, it does not blink.
Item {
    implicitWidth: 9
    implicitHeight: 9
    Accessible.ignored: true

    // The glow: the same green at 35 % fading out over 7 px beyond a 2 px spread.
    Repeater {
        model: 4
        delegate: Rectangle {
            required property int index
            readonly property real extent: 2 + index * 7 / 3
            anchors.centerIn: parent
            width: 9 + 2 * extent
            height: width
            radius: width / 2
            color: Theme.tint(Theme.liveDot, 0.35 / (index + 2))
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.liveDot
    }
}
