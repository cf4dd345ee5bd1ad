pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Inbox
import Tesmo.Ui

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

    // The arrow keys move to the other tab and choose it, as in a tab list.
    function step(toUnread: bool) {
        (toUnread ? unreadOption : allOption).forceActiveFocus(Qt.TabFocusReason)
        if (toUnread !== tabs.unreadOnly)
            tabs.unreadFilterChosen(toUnread)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        FilterOption {
            id: allOption
            objectName: "allOption"
            label: qsTr("全部")
            selected: !tabs.unreadOnly
            compact: tabs.compact
            onChosen: tabs.unreadFilterChosen(false)
            Keys.onLeftPressed: tabs.step(true)
            Keys.onRightPressed: tabs.step(true)
        }
        FilterOption {
            id: unreadOption
            objectName: "unreadOption"
            label: qsTr("未读")
            selected: tabs.unreadOnly
            compact: tabs.compact
            onChosen: tabs.unreadFilterChosen(true)
            Keys.onLeftPressed: tabs.step(false)
            Keys.onRightPressed: tabs.step(false)
        }
    }
}
