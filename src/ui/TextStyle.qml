pragma ComponentBehavior: Bound
import QtQuick

// One role of the type scale. `height` is the line height as a multiple of
// the size; 0 keeps the font's own line height.
QtObject {
    property int size: 14
    property int weight: Font.Normal
    property real letterSpacing: 0
    property real height: 0
    property color color: "#10231E"

    readonly property font font: Qt.font({
        pixelSize: size,
        weight: weight,
        letterSpacing: letterSpacing
    })
    readonly property real lineHeight: height > 0 ? Math.round(size * height) : 0
}
