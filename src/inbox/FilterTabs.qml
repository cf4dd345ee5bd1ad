pragma ComponentBehavior: Bound
import QtQuick
import Tesmo

// The "全部" / "未读" tabs of the panel heading, on a pale track.
Rectangle {
    id: tabs

    required property bool unreadOnly
    property bool compact: false

    signal unreadFilterChosen(bool unreadOnly)

    objectName: "messageFilterTabs"
    implicitWidth: row.implicitWidth + 8
    implicitHeight: row.implicitHeight + 8
    radius: 13
    color: Theme.filterTrack
    Accessible.role: Accessible.PageTabList

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        FilterOption {
            objectName: "allOption"
            label: qsTr("全部")
            selected: !tabs.unreadOnly
            compact: tabs.compact
            onChosen: tabs.unreadFilterChosen(false)
        }
        FilterOption {
            objectName: "unreadOption"
            label: qsTr("未读")
            selected: tabs.unreadOnly
            compact: tabs.compact
            onChosen: tabs.unreadFilterChosen(true)
        }
    }
}
