pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// What went wrong at start-up and how to mend it, on a card with the logo; the
// content of StartupFailureWindow.
Rectangle {
    id: view

    // The Secret Service is missing, locked or failed; otherwise an
    // unexpected error.
    required property bool keyringFailed

    signal quitRequested()

    readonly property string heading: keyringFailed ? qsTr("无法访问系统密钥环") : qsTr("Tesmo 无法启动")
    readonly property string body: keyringFailed
        ? qsTr("Tesmo 把登录信息保存在系统密钥环（Secret Service）中，但现在无法访问它，"
               + "可能是密钥环服务没有运行，或者仍处于锁定状态。\n\n"
               + "请启动并解锁 GNOME 密钥环（gnome-keyring）或 KWallet，然后重新启动 Tesmo。")
        : qsTr("启动时发生了意外错误。请重新启动 Tesmo。")

    implicitWidth: 520
    implicitHeight: card.implicitHeight + 2 * 24
    color: Theme.pageBackground

    Card {
        id: card
        objectName: "failureCard"
        x: 24
        y: 24
        width: view.width - 48
        implicitHeight: column.implicitHeight + 2 * 28

        Column {
            id: column
            x: 28
            y: 28
            width: parent.width - 56
            spacing: 0

            Row {
                spacing: 14
                Rectangle {
                    width: 48
                    height: 48
                    radius: 14
                    color: Theme.primaryContainer
                    Image {
                        anchors.centerIn: parent
                        width: 36
                        height: 36
                        source: "qrc:/Tesmo/Ui/logo.png"
                        sourceSize.width: 72
                        sourceSize.height: 72
                        smooth: true
                        Accessible.ignored: true
                    }
                }
                TextLabel {
                    objectName: "heading"
                    anchors.verticalCenter: parent.verticalCenter
                    width: column.width - 48 - 14
                    textStyle: Theme.headlineSmall
                    text: view.heading
                }
            }

            // Break lines between words and characters, never inside a
            // hyphenated name such as gnome-keyring.
            TextLabel {
                objectName: "body"
                width: column.width
                topPadding: 18
                textStyle: Theme.bodyLarge
                color: Theme.secondaryText
                text: view.body.replace(/-/g, "\u2011")
                Accessible.name: view.body
            }

            Item {
                width: column.width
                height: quit.height + 28
                FilledButton {
                    id: quit
                    objectName: "quitButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    text: qsTr("退出")
                    focus: true
                    onClicked: view.quitRequested()
                }
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        onActivated: view.quitRequested()
    }
}
