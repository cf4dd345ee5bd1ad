pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Inbox
import Tesmo.Ui

// The two figures above the panel (wide layout only).
RowLayout {
    id: summary

    required property int unreadCount
    required property int allCount

    implicitHeight: 140
    spacing: 12

    StatCard {
        objectName: "unreadCard"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        iconName: "mark_email_unread"
        value: String(summary.unreadCount)
        label: qsTr("未读消息")
        accent: Theme.amber
    }
    StatCard {
        objectName: "allCard"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        iconName: "all_inbox"
        value: String(summary.allCount)
        label: qsTr("全部消息")
        accent: Theme.primary
    }
}
