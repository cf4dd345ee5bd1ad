pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Home
import Tesmo.Ui

// The wide layout's left column: brand, the two sections, the service
// status and the account chip with its sign-out menu.
Rectangle {
    id: bar

    required property string displayName
    required property string initial
    required property int unreadCount
    // A HomeController.Section value
    required property int section

    signal sectionChosen(int section)
    signal logoutRequested()

    implicitWidth: 244
    color: Theme.surface

    Divider {
        vertical: true
        anchors.right: parent.right
        height: parent.height
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        anchors.rightMargin: 19
        spacing: 0

        RowLayout {
            Layout.leftMargin: 4
            spacing: 12
            Logo { size: 42 }
            TextLabel {
                text: "Tesmo"
                font.pixelSize: 20
                font.weight: Font.Bold
                color: Theme.contentOnSurface
            }
        }
        Item { Layout.preferredHeight: 30 }
        // The two sections are tabs of one list for a screen reader.
        ColumnLayout {
            objectName: "sectionTabs"
            Layout.fillWidth: true
            spacing: 6
            Accessible.role: Accessible.PageTabList

            NavItem {
                objectName: "messagesNavItem"
                Layout.fillWidth: true
                iconName: "inbox"
                selectedIconName: "inbox"
                label: qsTr("消息中心")
                badgeCount: bar.unreadCount
                selected: bar.section === HomeController.Messages
                onClicked: bar.sectionChosen(HomeController.Messages)
            }
            NavItem {
                objectName: "accountNavItem"
                Layout.fillWidth: true
                iconName: "alternate_email"
                selectedIconName: "badge"
                label: qsTr("我的Pavi号")
                badgeCount: 0
                selected: bar.section === HomeController.Account
                onClicked: bar.sectionChosen(HomeController.Account)
            }
        }
        Item { Layout.fillHeight: true }

        // Fixed content: shown the same whether the stream is up or not.
        Rectangle {
            objectName: "statusBox"
            Layout.fillWidth: true
            implicitHeight: statusRow.implicitHeight + 28
            radius: 16
            color: Theme.pageBackground
            border.width: 1
            border.color: Theme.outline
            RowLayout {
                id: statusRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 12
                LiveDot { Layout.alignment: Qt.AlignVCenter }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    TextLabel {
                        Layout.fillWidth: true
                        text: qsTr("通知服务已开启")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.contentOnSurface
                    }
                    TextLabel {
                        Layout.fillWidth: true
                        text: qsTr("新消息将实时送达")
                        font.pixelSize: 12
                        color: Theme.secondaryText
                    }
                }
            }
        }
        Item { Layout.preferredHeight: 12 }

        C.AbstractButton {
            id: chip
            objectName: "accountChip"
            Layout.fillWidth: true
            implicitHeight: 56
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            padding: 10
            onClicked: accountMenu.popup(chip, 0, -accountMenu.implicitHeight - 6)

            background: Rectangle {
                radius: 16
                color: chip.down ? Theme.pressedOverlay : chip.hovered ? Theme.hoverOverlay : Theme.tint(Theme.surface, 0)
                FocusRing {
                    shown: chip.visualFocus
                    controlRadius: 16
                }
            }
            contentItem: RowLayout {
                spacing: 10
                Rectangle {
                    width: 36
                    height: 36
                    radius: 18
                    color: Theme.primaryContainer
                    Text {
                        objectName: "avatarInitial"
                        anchors.centerIn: parent
                        text: bar.initial
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: Theme.contentOnPrimaryContainer
                    }
                }
                Text {
                    objectName: "chipName"
                    Layout.fillWidth: true
                    text: bar.displayName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.contentOnSurface
                }
                Icon {
                    name: "more_horiz"
                    size: 20
                    color: Theme.secondaryText
                }
            }
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: bar.displayName
            Accessible.description: qsTr("账号菜单")
            Accessible.onPressAction: chip.clicked()

            PopupMenu {
                id: accountMenu
                objectName: "accountMenu"
                PopupMenuItem {
                    objectName: "logoutItem"
                    text: qsTr("退出登录")
                    iconName: "logout"
                    onTriggered: bar.logoutRequested()
                }
            }
        }
    }
}
