import QtQuick
import QtTest
import Tesmo.App
import Tesmo.Consent
import Tesmo.QuickAccount
import Tesmo.Ui
import TesmoTest

Item {
    id: root
    width: 1280
    height: 760

    Component {
        id: consentComponent
        ConsentPage {
            height: 760
        }
    }
    Component {
        id: quickComponent
        QuickAccountPage {
            height: 760
        }
    }
    Component {
        id: rootComponent
        RootView {}
    }

    TestCase {
        name: "AuthorizationPages"
        when: windowShown

        function child(page, name) {
            const item = findChild(page, name)
            verify(item, "no item " + name)
            return item
        }

        function consent(width, guard) {
            const page = createTemporaryObject(consentComponent, root, {
                controller: Fixture.consentPage(guard), width: width })
            verify(page)
            tryCompare(page.controller, "state", ConsentPageController.Consent)
            return page
        }

        function quick(width, guard, approved) {
            const page = createTemporaryObject(quickComponent, root, {
                controller: Fixture.quickAccountPage(guard, approved === true), width: width })
            verify(page)
            tryCompare(page.controller, "state", QuickAccountPageController.Form)
            return page
        }

        function test_cardWidth_data() {
            return [
                { tag: "wide", width: 1280, card: 560 },
                { tag: "narrow", width: 400, card: 352 },
            ]
        }
        function test_cardWidth(data) {
            const pages = [[consent(data.width, "closed"), "approve-authorization"],
                           [quick(data.width, "closed"), "submit-quick-account"]]
            for (const [page, action] of pages) {
                // The card's column: the card less its padding of 28 on each side
                // (once the layouts have been polished).
                tryCompare(child(page, action).parent, "width", data.card - 56)
                const card = child(page, "card")
                verify(card.contentHeight >= card.height)
            }
        }

        function test_consentTexts() {
            const page = consent(1280, "closed")
            compare(child(page, "headline").text.replace(/\u2060/g, ""), "小店 想使用Tesmo登录")
            compare(child(page, "description").text.replace(/\u2060/g, ""), "买东西")
            compare(child(page, "authorization-account").text, "1234567890")
            verify(child(page, "actions").visible)
            verify(!child(page, "fallback").visible)
        }

        function test_nothingApprovesDuringTheGuard_data() {
            return [
                { tag: "space", key: Qt.Key_Space },
                { tag: "return", key: Qt.Key_Return },
                { tag: "enter", key: Qt.Key_Enter },
                { tag: "click" },
                { tag: "double-click", double: true },
            ]
        }
        function test_nothingApprovesDuringTheGuard(data) {
            const page = consent(1280, "closed")
            const approve = child(page, "approve-authorization")
            // Greyed out, and so for assistive technology too.
            verify(!approve.enabled)
            verify(child(page, "denyButton").enabled)
            if (data.key !== undefined) {
                approve.forceActiveFocus()
                keyClick(data.key)
            } else if (data.double) {
                mouseDoubleClickSequence(approve)
            } else {
                mouseClick(approve)
            }
            wait(50)
            verify(!page.controller.busy)
            compare(Fixture.requestCount("/api/v1/oauth/authorize"), 0)
        }

        // The program's own wait: a click in the first second after the
        // actions appear approves nothing; one after it does.
        function test_clickCountsAfterTheFirstSecond_data() {
            return [
                { tag: "click" },
                { tag: "double-click", double: true },
            ]
        }
        function test_clickCountsAfterTheFirstSecond(data) {
            const page = consent(1280, "real")
            const approve = child(page, "approve-authorization")
            const click = () => data.double ? mouseDoubleClickSequence(approve) : mouseClick(approve)
            click()
            verify(!page.controller.actionsReady)
            verify(!page.controller.busy)
            tryCompare(approve, "enabled", true, 5000)
            compare(Fixture.requestCount("/api/v1/oauth/authorize"), 0)
            click()
            tryCompare(page.controller, "busy", true)
            tryVerify(() => Fixture.requestCount("/api/v1/oauth/authorize") === 1)
            wait(50)
            compare(Fixture.requestCount("/api/v1/oauth/authorize"), 1)
        }

        function test_keysApproveAfterTheGuard() {
            const page = consent(1280, "open")
            const approve = child(page, "approve-authorization")
            approve.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(page.controller, "busy", true)
            verify(!approve.enabled)
            verify(!child(page, "denyButton").enabled)
        }

        // Bait and switch: the user aims at one page's approve button and a
        // new link puts another request's page under the pointer.
        function test_replacingLinkRestartsTheGuard() {
            const app = Fixture.rootApp("s1")
            const view = createTemporaryObject(rootComponent, root, { app: app })
            verify(view)
            const first = app.page
            tryVerify(() => first.actionsReady, 5000)
            const aimed = child(view, "approve-authorization")
            const spot = aimed.mapToItem(root, aimed.width / 2, aimed.height / 2)

            Fixture.deliverLink("s2")
            verify(app.page !== first)
            const second = app.page
            tryCompare(second, "state", ConsentPageController.Consent)
            // The new page's button, greyed out, is where the old one was.
            let loader = null
            tryVerify(() => {
                for (let i = 0; i < view.children.length; ++i) {
                    const c = view.children[i]
                    if (c.item && c.item.controller === second)
                        loader = c
                }
                return loader !== null
            })
            const approve = child(loader.item, "approve-authorization")
            tryVerify(() => approve.visible
                      && approve.contains(approve.mapFromItem(root, spot.x, spot.y)))
            verify(!approve.enabled)
            mouseClick(root, spot.x, spot.y)
            wait(50)
            verify(!second.busy)
            compare(Fixture.requestCount("/api/v1/oauth/authorize"), 0)

            tryVerify(() => second.actionsReady, 5000)
            mouseClick(root, spot.x, spot.y)
            tryCompare(second, "busy", true)
            tryVerify(() => Fixture.requestCount("/api/v1/oauth/authorize") === 1)
        }

        // Hidden and shown again, the window makes the page's view anew: its
        // actions wait again, counted from the first frame that shows them.
        function test_reshownWindowWaitsAgain() {
            const app = Fixture.rootApp("s1", "closed")
            const view = createTemporaryObject(rootComponent, root, { app: app })
            verify(view)
            const page = app.page
            tryCompare(page, "state", ConsentPageController.Consent)
            tryVerify(() => child(view, "actionsPresence").presented)
            verify(!page.actionsReady)
            verify(Fixture.fireGuard())
            verify(child(view, "approve-authorization").enabled)

            const window = root.Window.window
            window.hide()
            tryVerify(() => findChild(view, "approve-authorization") === null)
            verify(!page.actionsReady)
            window.show()
            const approve = child(view, "approve-authorization")
            const presence = child(view, "actionsPresence")
            // Greyed out before the first frame and on it.
            verify(!presence.presented)
            verify(!approve.enabled)
            tryVerify(() => presence.presented)
            verify(!approve.enabled)
            verify(Fixture.fireGuard())
            verify(approve.enabled)
        }

        function test_quickAccountForm() {
            const page = quick(1280, "closed")
            const field = child(page, "quick-account-password")
            // Focused when the form first appears.
            tryVerify(() => field.input.activeFocus)
            verify(!child(page, "emailRow").visible)
            verify(!child(page, "accountRow").visible)
            compare(field.echoMode, TextInput.Password)
            mouseClick(child(page, "passwordVisibilityButton"))
            compare(field.echoMode, TextInput.Normal)

            // Enter in the field or a click during the guard: nothing, not
            // even the rule.
            keyClick("a")
            keyClick(Qt.Key_Return)
            const submit = child(page, "submit-quick-account")
            verify(!submit.enabled)
            mouseClick(submit)
            wait(50)
            compare(page.controller.passwordError, "")
            verify(!page.controller.busy)
            compare(Fixture.requestCount("/oauth/v1/quick-account"), 0)
        }

        function test_quickAccountEnterAfterTheGuard() {
            const page = quick(1280, "open")
            const field = child(page, "quick-account-password")
            tryVerify(() => field.input.activeFocus)
            // Enter runs the rule.
            keyClick("a")
            keyClick(Qt.Key_Return)
            compare(page.controller.passwordError, "密码至少 8 位")
            compare(Fixture.requestCount("/oauth/v1/quick-account"), 0)
            for (const c of "2345678")
                keyClick(c)
            keyClick(Qt.Key_Return)
            tryCompare(page.controller, "busy", true)
            compare(page.controller.password, "a2345678")
        }

        // The result view, when the application could not be opened, ends
        // the page with "完成".
        function test_quickAccountResultIsDone() {
            const page = quick(1280, "open", true)
            const field = child(page, "quick-account-password")
            tryVerify(() => field.input.activeFocus)
            for (const c of "12345678")
                keyClick(c)
            mouseClick(child(page, "submit-quick-account"))
            tryCompare(page.controller, "state", QuickAccountPageController.Result)
            tryCompare(page.controller, "busy", false)
            verify(child(page, "fallback").visible)
            const done = child(page, "doneButton")
            compare(done.text, "完成")
            const before = Fixture.finishCount
            mouseClick(done)
            compare(Fixture.finishCount, before + 1)
        }
    }
}
