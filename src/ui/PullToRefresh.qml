pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// Pull-to-refresh for a Flickable at its top: put it over the flickable
// (anchors.fill) and give the flickable
//   boundsBehavior: Flickable.DragOverBounds
//   boundsMovement: Flickable.StopAtBounds
// Pulled down past `threshold` and released, it emits refreshRequested and
// spins a moment.
Item {
    id: pull

    required property Flickable flickable
    property real threshold: 72
    readonly property real distance: Math.max(0, -flickable.verticalOvershoot)
    readonly property bool armed: distance >= threshold
    property bool spinning: false

    signal refreshRequested()

    Connections {
        target: pull.flickable
        function onDraggingVerticallyChanged() {
            if (!pull.flickable.draggingVertically && pull.armed) {
                pull.spinning = true
                settle.restart()
                pull.refreshRequested()
            }
        }
    }
    Timer {
        id: settle
        interval: 700
        onTriggered: pull.spinning = false
    }

    Rectangle {
        objectName: "pullIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 38
        height: 38
        radius: 19
        y: pull.spinning ? 20 : Math.min(pull.distance, pull.threshold) * 0.8 - height
        opacity: pull.spinning ? 1 : Math.min(1, pull.distance / pull.threshold)
        visible: opacity > 0
        color: Theme.surface
        border.width: 1
        border.color: Theme.outline
        Behavior on y { enabled: pull.spinning; NumberAnimation { duration: 120 } }

        ProgressRing {
            anchors.centerIn: parent
            width: 22
            height: 22
            strokeWidth: 2.5
            color: Theme.primary
            running: pull.spinning || pull.distance > 0
            rotation: pull.spinning ? 0 : pull.distance / pull.threshold * 270
        }
    }
}
