pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo

// The signed-in user's screen: loading, connection error, or the account
// with its number to share and signing out.
Item {
    id: page

    required property HomeController controller

    Connections {
        target: page.controller.inbox
        function onNotice(text: string, icon: string) {
            notice.show(text, icon)
        }
    }

    ProgressRing {
        anchors.centerIn: parent
        width: 30
        height: 30
        strokeWidth: 2.5
        color: Theme.primary
        visible: page.controller.inbox.loading
    }

    Card {
        objectName: "connectionError"
        anchors.centerIn: parent
        width: Math.min(420, page.width - 32)
        height: errorColumn.implicitHeight + 56
        radius: 22
        visible: page.controller.inbox.failed

        ColumnLayout {
            id: errorColumn
            anchors.fill: parent
            anchors.margins: 28
            spacing: 14

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 60
                height: 60
                radius: 30
                color: "#FFF3E0"
                Icon {
                    anchors.centerIn: parent
                    name: "cloud_off"
                    size: 28
                    color: "#D98216"
                }
            }
            TextLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                textStyle: Theme.titleLarge
                text: qsTr("暂时无法连接")
            }
            TextLabel {
                objectName: "errorMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.controller.inbox.errorMessage
            }
            FilledButton {
                Layout.alignment: Qt.AlignHCenter
                iconName: "refresh"
                text: qsTr("重新连接")
                onClicked: page.controller.inbox.load()
            }
        }
    }

    Flickable {
        anchors.fill: parent
        visible: !page.controller.inbox.loading && !page.controller.inbox.failed
        contentWidth: width
        contentHeight: content.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: content
            x: (parent.width - width) / 2
            y: 32
            width: Math.min(760, page.width - 48)
            spacing: 20

            RowLayout {
                Layout.fillWidth: true
                spacing: 14

                Rectangle {
                    width: 44
                    height: 44
                    radius: 22
                    color: Theme.primaryContainer
                    Text {
                        anchors.centerIn: parent
                        text: page.controller.inbox.initial
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: Theme.contentOnPrimaryContainer
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    TextLabel {
                        objectName: "displayName"
                        Layout.fillWidth: true
                        textStyle: Theme.titleMedium
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: page.controller.inbox.displayName
                    }
                }
                TextButton {
                    iconName: "logout"
                    text: qsTr("退出登录")
                    onClicked: page.controller.logout()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 220
                radius: 22
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.contentOnPrimaryContainer }
                    GradientStop { position: 1; color: Theme.primary }
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 28
                    spacing: 8

                    RowLayout {
                        spacing: 8
                        Icon {
                            name: "verified_user"
                            size: 20
                            color: "#FFFFFF"
                        }
                        TextLabel {
                            color: "#E6FFFFFF"
                            text: qsTr("你的专属Tesmo号")
                        }
                    }
                    Item { Layout.fillHeight: true }
                    RowLayout {
                        Layout.fillWidth: true
                        TextLabel {
                            objectName: "account"
                            Layout.fillWidth: true
                            color: "#FFFFFF"
                            font.pixelSize: 30
                            font.weight: Font.Bold
                            font.letterSpacing: 3.2
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                            text: page.controller.inbox.account
                        }
                        IconButton {
                            objectName: "copyAccount"
                            iconName: "content_copy"
                            iconColor: "#FFFFFF"
                            toolTip: qsTr("复制Tesmo号")
                            onClicked: page.controller.inbox.copyAccount()
                        }
                    }
                    TextLabel {
                        color: "#CCFFFFFF"
                        text: qsTr("分享给应用，用它接收你的专属通知")
                    }
                }
            }
        }
    }

    Notice {
        id: notice
        anchors.fill: parent
    }
}
