pragma ComponentBehavior: Bound
import QtQuick

// A soft drop shadow behind a rounded rectangle of the same geometry, drawn
// as stacked translucent outlines (no graphical-effects module needed; also
// right on the software renderer). Put it under the shape, filling it.
Item {
    id: shadow

    property real radius: 0
    property real blur: 12          // how far the shadow spreads
    property real offsetY: 4
    property color color: "#29000000"
    readonly property int layers: Math.max(1, Math.round(blur / 2))

    // Half the colour right under the shape, fading to nothing over `blur`:
    // the patch the offset uncovers is as dark as the innermost outline, so
    // no hard band shows below the shape.
    readonly property real edgeAlpha: color.a / 2

    Repeater {
        model: shadow.layers
        delegate: Rectangle {
            required property int index
            readonly property real spread: (index + 1) * shadow.blur / shadow.layers
            readonly property real fade: 1 - (index + 0.5) / shadow.layers
            x: -spread
            y: -spread + shadow.offsetY
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: "transparent"
            border.width: shadow.blur / shadow.layers + 0.5
            border.color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                                  shadow.edgeAlpha * fade * fade)
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: shadow.offsetY
        anchors.bottomMargin: -shadow.offsetY
        radius: shadow.radius
        color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.edgeAlpha)
    }
    Accessible.ignored: true
}
