import QtQuick
import QtTest
import Tesmo.Ui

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
    Component { id: outlinedComponent; OutlinedButton { text: "退出登录" } }
    Component { id: textButtonComponent; TextButton { text: "取消" } }
    Component { id: iconButtonComponent; IconButton { iconName: "visibility"; toolTip: "显示密码" } }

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

        function test_iconButtonTipIsMadeAtFirstHover() {
            const button = createTemporaryObject(iconButtonComponent, root, { x: 100, y: 100 })
            const loader = findChild(button, "toolTipLoader")
            verify(!loader.item, "no bubble before the first hover")
            mouseMove(button, 20, 20)
            tryVerify(() => loader.item !== null && loader.item.visible)
            compare(loader.item.text, "显示密码")
            button.toolTip = "隐藏密码"
            compare(loader.item.text, "隐藏密码")
            mouseMove(root, 5, 5)
            tryCompare(loader.item, "visible", false)
        }

        // The bubble keeps clear of the button's focus ring and of the
        // window's edges, in a corner too.
        function test_iconButtonTipKeepsClear_data() {
            return [
                { tag: "middle", x: 280, y: 100 },
                { tag: "top right corner", x: 600 - 40, y: 0 },
                { tag: "bottom right corner", x: 600 - 40, y: 400 - 40 },
            ]
        }
        function test_iconButtonTipKeepsClear(data) {
            const button = createTemporaryObject(iconButtonComponent, root,
                                                 { x: data.x, y: data.y, toolTip: "刷新消息" })
            mouseMove(button, 20, 20)
            const loader = findChild(button, "toolTipLoader")
            tryVerify(() => loader.item !== null && loader.item.opened)
            const tip = loader.item
            const ring = Theme.focusRingWidth + Theme.focusRingGap
            const top = tip.background.mapToItem(root, 0, 0)
            const bottom = top.y + tip.height
            verify(top.y >= button.y + button.height + ring + 1 || bottom <= button.y - ring - 1,
                   "touches the ring: " + top.y + "–" + bottom)
            verify(top.x >= 10 && top.x + tip.width <= root.width - 10, "x " + top.x)
            verify(top.y >= 10 && bottom <= root.height - 10, "y " + top.y)
            mouseMove(root, 5, 5)
        }

        function test_noticeFloatsAndCloses() {
            const notice = createTemporaryObject(noticeComponent, root)
            notice.duration = 300
            notice.show("Tesmo号已复制", NoticeKind.Info)
            tryCompare(notice, "shown", true)
            const bar = findChild(notice, "noticeBar")
            tryCompare(bar, "opacity", 1)
            compare(bar.radius, 14)
            compare(bar.color, Theme.noticeColor)
            verify(bar.y + bar.height < root.height - 8, "floats above the bottom edge")
            verify(bar.x > 0)
            tryCompare(notice, "shown", false)
            // A second notice replaces the first and restarts the clock.
            notice.show("第一条", NoticeKind.Error)
            compare(notice.iconName, "error")
            notice.show("第二条", NoticeKind.Info)
            compare(notice.message, "第二条")
            compare(notice.iconName, "check_circle")
        }

        function test_fieldLabelFloatsAndNamesTheInput() {
            const field = createTemporaryObject(fieldComponent, root)
            verify(!field.floating)
            compare(findChild(field, "hintText").text, "")
            compare(field.input.Accessible.name, "邮箱")
            field.text = "a@b.c"
            verify(field.floating)
            field.text = ""
            field.forceActiveFocus()
            verify(field.floating)
            compare(findChild(field, "hintText").text, "you@example.com")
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
            // Busy keeps the button's colour; only a disabled idle button fades.
            compare(button.background.color, Theme.primary)
            button.busy = false
            verify(button.labelShown)
            verify(button.background.color !== Theme.primary)
        }

        function test_focusRingOnKeyboardFocus_data() {
            return [
                { tag: "filled button", component: buttonComponent },
                { tag: "outlined button", component: outlinedComponent },
                { tag: "text button", component: textButtonComponent },
                { tag: "icon button", component: iconButtonComponent },
            ]
        }
        function test_focusRingOnKeyboardFocus(data) {
            const control = createTemporaryObject(data.component, root)
            const ring = findChild(control, "focusRing")
            verify(ring)
            verify(!ring.visible)
            control.forceActiveFocus(Qt.TabFocusReason)
            verify(ring.visible)
            compare(ring.border.color, Theme.focusRing)
            verify(ring.width > control.width && ring.height > control.height)
            root.forceActiveFocus()
            verify(!ring.visible)
            control.forceActiveFocus(Qt.MouseFocusReason)
            verify(control.activeFocus)
            verify(!ring.visible)
        }
    }
}
