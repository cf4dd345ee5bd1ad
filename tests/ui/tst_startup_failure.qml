import QtQuick
import QtTest
import Tesmo.App
import Tesmo.Ui

Item {
    id: root
    width: 520
    height: 420

    Component {
        id: viewComponent
        StartupFailureView { anchors.fill: parent }
    }

    TestCase {
        name: "StartupFailureView"
        when: windowShown

        function test_textsAndStyles_data() {
            return [
                { tag: "keyring", keyringFailed: true, heading: "无法访问系统密钥环",
                  body: "Tesmo 把登录信息保存在系统密钥环（Secret Service）中，但现在无法访问它，"
                        + "可能是密钥环服务没有运行，或者仍处于锁定状态。\n\n"
                        + "请启动并解锁 GNOME 密钥环（gnome-keyring）或 KWallet，然后重新启动 Tesmo。" },
                { tag: "other", keyringFailed: false, heading: "Tesmo 无法启动",
                  body: "启动时发生了意外错误。请重新启动 Tesmo。" },
            ]
        }
        function test_textsAndStyles(data) {
            const view = createTemporaryObject(viewComponent, root, { keyringFailed: data.keyringFailed })
            const heading = findChild(view, "heading")
            const body = findChild(view, "body")
            compare(heading.text.replace(/\u2060/g, ""), data.heading)
            compare(body.Accessible.name, data.body)
            // Only the hyphen differs on screen: one that never ends a line.
            compare(body.text.replace(/\u2060/g, "").replace(/\u2011/g, "-"), data.body)
            verify(body.text.indexOf("-") < 0)
            compare(heading.font.pixelSize, Theme.headlineSmall.size)
            compare(body.font.pixelSize, Theme.bodyLarge.size)
            verify(heading.font.pixelSize > body.font.pixelSize)
            compare(view.color, Theme.pageBackground)
            compare(findChild(view, "quitButton").text, "退出")
            // Everything fits: the card holds the text, the view the card.
            const card = findChild(view, "failureCard")
            verify(card.y + card.height <= view.implicitHeight)
        }

        function test_quitByButtonOrEscape() {
            const view = createTemporaryObject(viewComponent, root, { keyringFailed: true })
            const quits = createTemporaryObject(signalSpyComponent, root, { target: view, signalName: "quitRequested" })
            mouseClick(findChild(view, "quitButton"))
            compare(quits.count, 1)
            view.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(quits.count, 2)
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
