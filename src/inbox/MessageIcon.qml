pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// A message's level mark: the level icon on its colour at 10 %, and the
// unread dot on the top right corner.
Rectangle {
    id: mark

    // "success", "warning", "error" or "info"
    property string level: "info"
    property string iconName: "notifications_none"
    property bool unread: false
    readonly property color levelColor: Theme.levelColor(level)

    implicitWidth: 44
    implicitHeight: 44
    radius: 14
    color: Theme.tint(levelColor, 0.1)
    Accessible.ignored: true

    Icon {
        anchors.centerIn: parent
        name: mark.iconName
        size: 21
        color: mark.levelColor
    }

    Rectangle {
        objectName: "unreadDot"
        // 10 px dot inside a 2 px white ring, overhanging 2 px up and right.
        width: 14
        height: 14
        radius: 7
        x: parent.width - width + 2 + 2
        y: -2 - 2
        color: Theme.surface
        visible: mark.unread
        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            color: Theme.primary
        }
    }
}
