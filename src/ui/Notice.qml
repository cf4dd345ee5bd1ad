pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// The transient message bar, floating above the bottom of whatever it fills
// (put it last in a page with anchors.fill: parent). show() replaces any
// notice on screen; it closes by itself after `duration`. Every page's
// notices look alike: the kind decides the icon here, not in the page.
Item {
    id: notice

    property int duration: Theme.noticeDuration
    readonly property bool shown: state === "shown"
    readonly property string message: bar.message
    readonly property string iconName: bar.iconName

    function show(message: string, kind: int) {
        bar.message = message
        bar.iconName = kind === NoticeKind.Error ? "error" : "check_circle"
        state = "shown"
        timer.restart()
    }
    function hide() {
        timer.stop()
        state = ""
    }

    Timer {
        id: timer
        interval: notice.duration
        onTriggered: notice.state = ""
    }

    Rectangle {
        id: bar

        property string message
        property string iconName

        objectName: "noticeBar"
        anchors.horizontalCenter: parent.horizontalCenter
        y: notice.height - height - 24 + (1 - opacity) * 16
        width: Math.min(notice.width - 32, 560)
        height: Math.max(48, row.implicitHeight + 28)
        radius: Theme.noticeRadius
        color: Theme.noticeColor
        opacity: 0
        visible: opacity > 0

        Row {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: bar.iconName
                size: 20
                color: "#FFFFFF"
                visible: bar.iconName !== ""
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - (bar.iconName !== "" ? 32 : 0)
                text: bar.message
                color: "#FFFFFF"
                font.pixelSize: 14
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }

        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.message
    }

    states: State {
        name: "shown"
        PropertyChanges { bar.opacity: 1 }
    }
    transitions: Transition {
        NumberAnimation { property: "opacity"; duration: 180; easing.type: Easing.OutCubic }
    }
}
