import QtQuick
import QtTest
import Tesmo.SignIn
import Tesmo.Ui
import TesmoTest

Item {
    id: root
    width: 1280
    height: 760

    Component {
        id: pageComponent
        SignInPage {
            height: 760
        }
    }

    TestCase {
        id: testCase
        name: "SignInPage"
        when: windowShown

        function makePage(width, pending, errorMessage) {
            const controller = Fixture.signInPage(pending, errorMessage || "")
            const page = createTemporaryObject(pageComponent, root, { controller: controller, width: width })
            verify(page)
            return page
        }

        function child(page, name) {
            const item = findChild(page, name)
            verify(item, "no item " + name)
            return item
        }

        function fillValid(page) {
            page.controller.identifier = "alice"
            page.controller.password = "12345678"
        }

        function test_layoutThreshold_data() {
            return [
                { tag: "919 gives one column", width: 919, wide: false },
                { tag: "920 gives two panes", width: 920, wide: true },
            ]
        }
        function test_layoutThreshold(data) {
            const page = makePage(data.width, false)
            compare(child(page, "brandStory").visible, data.wide)
            compare(child(page, "compactBrand").visible, !data.wide)
            const pane = child(page, "formPane")
            if (data.wide) {
                // brand pane 11 parts, form pane 9 parts
                fuzzyCompare(pane.x, data.width * 11 / 20, 1)
                compare(pane.y, 0)
            } else {
                compare(pane.x, 0)
                compare(pane.y, 118)
                compare(child(page, "compactBrand").height, 118)
            }
            verify(child(page, "submitButton").width <= 420)
        }

        function test_textsPerMode_data() {
            return [
                { tag: "sign-in", register: false, title: "欢迎回来",
                  subtitle: "登录你的账号，继续查看实时消息。", submit: "登录Tesmo",
                  identifierLabel: "用户名或邮箱", nameShown: false },
                { tag: "registration", register: true, title: "创建你的Tesmo号",
                  subtitle: "注册后获得专属数字账号，集中接收每一条重要通知。",
                  submit: "注册并获取Tesmo号", identifierLabel: "邮箱", nameShown: true },
            ]
        }
        function test_textsPerMode(data) {
            const page = makePage(1280, false)
            if (data.register)
                mouseClick(child(page, "registerOption"))
            compare(page.controller.mode, data.register ? SignInPageController.Register : SignInPageController.SignIn)
            compare(child(page, "title").text.replace(/\u2060/g, ""), data.title)
            compare(child(page, "subtitle").text.replace(/\u2060/g, ""), data.subtitle)
            compare(child(page, "submitButton").text, data.submit)
            compare(child(page, "identifierField").label, data.identifierLabel)
            compare(child(page, "identifierField").input.Accessible.name, data.identifierLabel)
            compare(child(page, "passwordField").label, "密码")
            // The name field slides in or out (180 ms).
            tryCompare(child(page, "nameField"), "visible", data.nameShown)
            compare(child(page, "nameField").label, "你的称呼")
            // Back to sign-in from registration.
            mouseClick(child(page, "signInOption"))
            compare(page.controller.mode, SignInPageController.SignIn)
            tryCompare(child(page, "nameField"), "visible", false)
        }

        function test_pendingAuthorization_data() {
            return [
                { tag: "pending", pending: true },
                { tag: "not pending", pending: false },
            ]
        }
        function test_pendingAuthorization(data) {
            const page = makePage(1280, data.pending)
            compare(child(page, "pendingNotice").visible, data.pending)
            const cancel = findChild(page, "cancelAuthorizationButton")
            if (!data.pending) {
                verify(!cancel || !cancel.visible)
                return
            }
            compare(cancel.text, "取消")
            const before = Fixture.cancelCount
            mouseClick(cancel)
            compare(Fixture.cancelCount, before + 1)
        }

        // WCAG relative luminance and contrast ratio.
        function luminance(c) {
            const f = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
        }
        function contrast(a, b) {
            const la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        function test_busyDisablesSubmit() {
            const page = makePage(1280, false)
            fillValid(page)
            const submit = child(page, "submitButton")
            verify(submit.enabled)
            mouseClick(submit)
            verify(page.controller.busy)
            compare(submit.enabled, false)
            const ring = child(submit, "busyRing")
            tryCompare(ring, "opacity", 1)
            // Work under way, not a disabled button: the ring keeps a
            // non-text contrast of at least 3 : 1 on the button.
            verify(contrast(ring.color, submit.background.color) >= 3,
                   "ring contrast " + contrast(ring.color, submit.background.color))

            // The mode switch does nothing while busy.
            mouseClick(child(page, "registerOption"))
            compare(page.controller.mode, SignInPageController.SignIn)
        }

        function test_apiErrorShowsNotice() {
            const page = makePage(400, false, "账号或密码错误")
            fillValid(page)
            mouseClick(child(page, "submitButton"))
            const notice = child(page, "notice")
            tryCompare(notice, "shown", true)
            compare(notice.message, "账号或密码错误")
            compare(notice.iconName, "error")
            compare(page.controller.busy, false)
            // It floats above the bottom of the page.
            const bar = child(page, "noticeBar")
            verify(bar.y + bar.height < page.height)
            verify(bar.width < page.width)
        }

        function test_fieldBorders() {
            const page = makePage(1280, false)
            const identifier = child(page, "identifierField")
            const password = child(page, "passwordField")
            compare(password.borderWidth, 1)
            compare(password.borderColor, Theme.outline)

            // The first field has the focus when the page opens.
            tryCompare(identifier.input, "activeFocus", true)
            compare(identifier.borderWidth, 1.5)
            compare(identifier.borderColor, Theme.primary)

            // Submitting empty fields: errors under the fields, 1 px red border
            // on the field that has no focus.
            page.controller.requestSubmit()
            compare(identifier.errorText, "请输入用户名或邮箱")
            compare(password.errorText, "密码至少 8 位")
            verify(!password.input.activeFocus)
            compare(password.borderWidth, 1)
            compare(password.borderColor, Theme.error)
        }

        function test_firstFieldHasFocusOnOpen() {
            const page = makePage(1280, false)
            tryCompare(child(page, "identifierField").input, "activeFocus", true)
            // Focus given on open is no keyboard focus: no ring.
            verify(!child(child(page, "identifierField"), "focusRing").visible)
        }

        // The name of the control that has the keyboard focus.
        function focusedName(page) {
            const item = page.Window.activeFocusItem
            for (const name of ["nameField", "identifierField", "passwordField"]) {
                if (child(page, name).input === item)
                    return name
            }
            return item ? item.objectName : ""
        }

        function test_tabWalksThePageInOrder_data() {
            return [
                { tag: "sign-in", pending: false, register: false,
                  order: ["passwordField", "passwordVisibilityButton", "submitButton",
                          "signInOption", "registerOption", "identifierField"] },
                { tag: "registration, authorization pending", pending: true, register: true,
                  order: ["passwordField", "passwordVisibilityButton", "submitButton",
                          "cancelAuthorizationButton", "signInOption", "registerOption",
                          "nameField", "identifierField"] },
            ]
        }
        function test_tabWalksThePageInOrder(data) {
            const page = makePage(1280, data.pending)
            tryCompare(child(page, "identifierField").input, "activeFocus", true)
            page.controller.setMode(data.register ? SignInPageController.Register : SignInPageController.SignIn)
            tryCompare(child(page, "nameSlot"), "height", data.register ? 84 : 0)
            for (const name of data.order) {
                keyClick(Qt.Key_Tab)
                compare(focusedName(page), name)
                // Every stop shows the ring in the theme's colour.
                const ring = child(child(page, name), "focusRing")
                verify(ring.visible, name + " shows no focus ring")
                compare(ring.border.color, Theme.focusRing)
            }
            // And back again.
            for (let i = data.order.length - 2; i >= 0; --i) {
                keyClick(Qt.Key_Backtab)
                compare(focusedName(page), data.order[i])
            }
        }

        function test_focusRingForTheKeyboardOnly() {
            const page = makePage(1280, false)
            const option = child(page, "registerOption")
            mouseClick(option)
            verify(option.activeFocus)
            verify(!child(option, "focusRing").visible)
            keyClick(Qt.Key_Backtab)
            verify(child(child(page, "signInOption"), "focusRing").visible)
            // The ring stands out from the page: non-text contrast >= 3 : 1.
            verify(contrast(Theme.focusRing, Theme.surface) >= 3)
            verify(contrast(Theme.focusRing, Theme.pageBackground) >= 3)
        }

        function test_passwordVisibility() {
            const page = makePage(1280, false)
            const password = child(page, "passwordField")
            const toggle = child(page, "passwordVisibilityButton")
            compare(password.echoMode, TextInput.Password)
            compare(toggle.toolTip, "显示密码")
            mouseClick(toggle)
            compare(password.echoMode, TextInput.Normal)
            compare(toggle.toolTip, "隐藏密码")
            compare(toggle.Accessible.name, "隐藏密码")
        }
    }
}
