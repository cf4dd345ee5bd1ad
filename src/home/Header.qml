pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Home
import Tesmo.Ui

// The bar over the section: title, subtitle, the unread pill, refresh and,
// compact only, the logo and the sign-out menu.
Rectangle {
    id: header

    required property int unreadCount
    required property string title
    required property string subtitle
    required property bool compact

    signal refreshRequested()
    signal logoutRequested()

    implicitHeight: 78
    color: Theme.surface

    Divider {
        anchors.bottom: parent.bottom
        width: parent.width
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: header.compact ? 16 : 28
        anchors.rightMargin: header.compact ? 8 : 20
        anchors.bottomMargin: 1
        spacing: 12

        Logo {
            objectName: "headerLogo"
            visible: header.compact
            size: 38
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            TextLabel {
                objectName: "headerTitle"
                Layout.fillWidth: true
                textStyle: Theme.titleLarge
                elide: Text.ElideRight
                maximumLineCount: 1
                text: header.title
                Accessible.role: Accessible.Heading
            }
            TextLabel {
                objectName: "headerSubtitle"
                Layout.fillWidth: true
                textStyle: Theme.bodySmall
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                text: header.subtitle
            }
        }
        Rectangle {
            objectName: "unreadPill"
            visible: header.unreadCount > 0
            implicitWidth: pillText.implicitWidth + 24
            implicitHeight: 30
            radius: 15
            color: Theme.primaryContainer
            Text {
                id: pillText
                objectName: "unreadPillText"
                anchors.centerIn: parent
                text: qsTr("%1 条未读").arg(header.unreadCount)
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.contentOnPrimaryContainer
            }
            Accessible.role: Accessible.StaticText
            Accessible.name: pillText.text
        }
        IconButton {
            objectName: "refreshButton"
            iconName: "refresh"
            toolTip: qsTr("刷新消息")
            onClicked: header.refreshRequested()
        }
        IconButton {
            id: menuButton
            objectName: "headerMenuButton"
            visible: header.compact
            iconName: "more_vert"
            toolTip: qsTr("更多")
            onClicked: headerMenu.popup(menuButton, menuButton.width - headerMenu.implicitWidth, menuButton.height + 4)

            PopupMenu {
                id: headerMenu
                PopupMenuItem {
                    objectName: "headerLogoutItem"
                    text: qsTr("退出登录")
                    iconName: "logout"
                    onTriggered: header.logoutRequested()
                }
            }
        }
    }
}
