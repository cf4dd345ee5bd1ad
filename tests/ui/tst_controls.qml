import QtQuick
import QtTest
import Tesmo

Item {
    id: root
    width: 600
    height: 400

    Component { id: cardComponent; Card { width: 200; height: 100 } }
    Component { id: noticeComponent; Notice { anchors.fill: parent } }
    Component {
        id: fieldComponent
        TextField { width: 300; label: "邮箱"; hint: "you@example.com"; leadingIcon: "mail_outline" }
    }
    Component { id: buttonComponent; FilledButton { text: "登录Tesmo"; trailingIconName: "arrow_forward" } }

    TestCase {
        name: "Controls"
        when: windowShown

        function test_cardIsFlatWithOutline() {
            const card = createTemporaryObject(cardComponent, root)
            compare(card.color, Theme.surface)
            compare(card.radius, 20)
            compare(card.border.width, 1)
            compare(card.border.color, Theme.outline)
            // No shadow item anywhere under the card.
            compare(card.children.length, 0)
        }

        function test_noticeFloatsAndCloses() {
            const notice = createTemporaryObject(noticeComponent, root)
            notice.duration = 300
            notice.show("Tesmo号已复制", "")
            tryCompare(notice, "shown", true)
            const bar = findChild(notice, "noticeBar")
            tryCompare(bar, "opacity", 1)
            compare(bar.radius, 14)
            compare(bar.color, Theme.noticeColor)
            verify(bar.y + bar.height < root.height - 8, "floats above the bottom edge")
            verify(bar.x > 0)
            tryCompare(notice, "shown", false)
            // A second notice replaces the first and restarts the clock.
            notice.show("第一条", "error")
            notice.show("第二条", "")
            compare(notice.message, "第二条")
            compare(notice.iconName, "")
        }

        function test_fieldLabelFloatsAndNamesTheInput() {
            const field = createTemporaryObject(fieldComponent, root)
            verify(!field.floating)
            compare(field.input.placeholderText, "")
            compare(field.input.Accessible.name, "邮箱")
            field.text = "a@b.c"
            verify(field.floating)
            field.text = ""
            field.forceActiveFocus()
            verify(field.floating)
            compare(field.input.placeholderText, "you@example.com")
            compare(field.borderWidth, 1.5)
            field.errorText = "请输入正确邮箱"
            // An error wins over focus.
            compare(field.borderWidth, 1)
            compare(field.borderColor, Theme.error)
            verify(field.height > 56)
        }

        function test_busyButtonShowsOnlyTheRing() {
            const button = createTemporaryObject(buttonComponent, root)
            verify(button.implicitHeight >= 50)
            button.busy = true
            button.enabled = false
            tryCompare(findChild(button, "busyRing"), "opacity", 1)
            verify(!button.labelShown)
            button.busy = false
            verify(button.labelShown)
        }
    }
}
