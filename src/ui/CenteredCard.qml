pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Ui

// One white card with a soft shadow, centred in whatever it fills, at most
// `maximumWidth` wide; the whole scrolls vertically when the window is too
// low. Children go into the card's column, each stretched to its width.
Flickable {
    id: frame

    property int maximumWidth: 560
    property int padding: 28
    property int margin: 24
    default property alias content: column.data

    anchors.fill: parent
    contentWidth: width
    contentHeight: Math.max(height, card.height + 2 * margin)
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }

    Item {
        id: card
        width: Math.min(frame.maximumWidth, frame.width - 2 * frame.margin)
        height: column.implicitHeight + 2 * frame.padding
        x: (frame.width - width) / 2
        y: Math.max(frame.margin, (frame.contentHeight - height) / 2)

        SoftShadow {
            anchors.fill: parent
            radius: body.radius
            blur: 16
            offsetY: 6
            color: Theme.floatingCardShadow
        }
        Rectangle {
            id: body
            anchors.fill: parent
            radius: 24
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
        ColumnLayout {
            id: column
            x: frame.padding
            y: frame.padding
            width: card.width - 2 * frame.padding
            spacing: 0
        }
    }
}
