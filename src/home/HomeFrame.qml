pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Home
import Tesmo.Ui

// The loaded home screen: side bar and header from 900 px of width, else
// the compact header and the bottom navigation bar; the shown section in
// between. A change of section cross-fades (220 ms); a resize does not.
Item {
    id: frame

    required property string displayName
    required property string initial
    required property int unreadCount
    // A HomeController.Section value
    required property int section
    // The two section pages, made by the owner; the frame places them.
    required property Item messagesPage
    required property Item accountPage

    signal sectionChosen(int section)
    signal logoutRequested()
    signal refreshRequested()

    readonly property bool wide: width >= 900
    // What the bottom navigation bar takes: notices float above it.
    readonly property real bottomBarHeight: wide ? 0 : navigationBar.height

    SideBar {
        id: sideBar
        objectName: "sideBar"
        visible: frame.wide
        width: 244
        height: parent.height
        displayName: frame.displayName
        initial: frame.initial
        unreadCount: frame.unreadCount
        section: frame.section
        onSectionChosen: section => frame.sectionChosen(section)
        onLogoutRequested: frame.logoutRequested()
    }

    Header {
        id: header
        objectName: "header"
        x: frame.wide ? sideBar.width : 0
        width: frame.width - x
        compact: !frame.wide
        unreadCount: frame.section === HomeController.Messages ? frame.unreadCount : 0
        title: frame.section === HomeController.Messages ? qsTr("消息中心") : qsTr("我的Pavi号")
        subtitle: frame.section === HomeController.Messages ? qsTr("实时接收属于你的每一条通知") : qsTr("管理并分享你的专属接收号码")
        onRefreshRequested: frame.refreshRequested()
        onLogoutRequested: frame.logoutRequested()
    }

    Item {
        id: sectionArea
        objectName: "sectionArea"
        x: header.x
        y: header.height
        width: header.width
        height: frame.height - y - (frame.wide ? 0 : navigationBar.height)
        clip: true

        Item {
            id: messagesHolder
            objectName: "messagesSection"
            anchors.fill: parent
            visible: opacity > 0
        }
        Item {
            id: accountHolder
            objectName: "accountSection"
            anchors.fill: parent
            visible: opacity > 0
        }
        Binding { target: frame.messagesPage; property: "parent"; value: messagesHolder }
        Binding { target: frame.accountPage; property: "parent"; value: accountHolder }

        states: [
            State {
                name: "messages"
                when: frame.section === HomeController.Messages
                PropertyChanges { messagesHolder.opacity: 1; accountHolder.opacity: 0 }
            },
            State {
                name: "account"
                when: frame.section === HomeController.Account
                PropertyChanges { messagesHolder.opacity: 0; accountHolder.opacity: 1 }
            }
        ]
        transitions: [
            Transition {
                from: "messages"
                to: "account"
                NumberAnimation { target: accountHolder; property: "opacity"; duration: 220; easing.type: Easing.OutCubic }
                NumberAnimation { target: messagesHolder; property: "opacity"; duration: 220; easing.type: Easing.InCubic }
            },
            Transition {
                from: "account"
                to: "messages"
                NumberAnimation { target: messagesHolder; property: "opacity"; duration: 220; easing.type: Easing.OutCubic }
                NumberAnimation { target: accountHolder; property: "opacity"; duration: 220; easing.type: Easing.InCubic }
            }
        ]
    }

    BottomNavigationBar {
        id: navigationBar
        objectName: "navigationBar"
        visible: !frame.wide
        y: frame.height - height
        width: frame.width

        BottomNavigationItem {
            objectName: "messagesDestination"
            text: frame.unreadCount < 1 ? qsTr("消息") : qsTr("消息 (%1)").arg(frame.unreadCount)
            iconName: "inbox"
            selected: frame.section === HomeController.Messages
            onClicked: frame.sectionChosen(HomeController.Messages)
        }
        BottomNavigationItem {
            objectName: "accountDestination"
            text: qsTr("Pavi号")
            iconName: "alternate_email"
            selectedIconName: "badge"
            selected: frame.section === HomeController.Account
            onClicked: frame.sectionChosen(HomeController.Account)
        }
    }
}
