import QtQuick
import QtTest
import Tesmo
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

    TestCase {
        name: "AuthorizationPages"
        when: windowShown

        function child(page, name) {
            const item = findChild(page, name)
            verify(item, "no item " + name)
            return item
        }

        function consent(width, keyboardGuard) {
            const page = createTemporaryObject(consentComponent, root, {
                controller: Fixture.consentPage(keyboardGuard), width: width })
            verify(page)
            tryCompare(page.controller, "state", ConsentPageController.Consent)
            return page
        }

        function quick(width, keyboardGuard) {
            const page = createTemporaryObject(quickComponent, root, {
                controller: Fixture.quickAccountPage(keyboardGuard), width: width })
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
            const pages = [[consent(data.width, true), "approve-authorization"],
                           [quick(data.width, true), "submit-quick-account"]]
            for (const [page, action] of pages) {
                // The card's column: the card less its padding of 28 on each side
                // (once the layouts have been polished).
                tryCompare(child(page, action).parent, "width", data.card - 56)
                const card = child(page, "card")
                verify(card.contentHeight >= card.height)
            }
        }

        function test_consentTexts() {
            const page = consent(1280, true)
            compare(child(page, "headline").text, "小店 想使用Tesmo登录")
            compare(child(page, "description").text, "买东西")
            compare(child(page, "authorization-account").text, "1234567890")
            verify(child(page, "actions").visible)
            verify(!child(page, "fallback").visible)
        }

        function test_keysDoNotApproveDuringTheGuard_data() {
            return [
                { tag: "space", key: Qt.Key_Space },
                { tag: "return", key: Qt.Key_Return },
                { tag: "enter", key: Qt.Key_Enter },
            ]
        }
        function test_keysDoNotApproveDuringTheGuard(data) {
            const page = consent(1280, true)
            const approve = child(page, "approve-authorization")
            approve.forceActiveFocus()
            keyClick(data.key)
            wait(50)
            verify(!page.controller.busy)
            compare(Fixture.requestCount("/api/v1/oauth/authorize"), 0)
            // The pointer is the user's own hand.
            mouseClick(approve)
            tryCompare(page.controller, "busy", true)
            tryVerify(() => Fixture.requestCount("/api/v1/oauth/authorize") === 1)
        }

        function test_keysApproveAfterTheGuard() {
            const page = consent(1280, false)
            const approve = child(page, "approve-authorization")
            approve.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(page.controller, "busy", true)
            verify(!approve.enabled)
            verify(!child(page, "denyButton").enabled)
        }

        function test_quickAccountForm() {
            const page = quick(1280, true)
            const field = child(page, "quick-account-password")
            // Focused when the form first appears.
            tryVerify(() => field.input.activeFocus)
            verify(!child(page, "emailRow").visible)
            verify(!child(page, "accountRow").visible)
            compare(field.echoMode, TextInput.Password)
            mouseClick(child(page, "passwordVisibilityButton"))
            compare(field.echoMode, TextInput.Normal)

            // Enter in the field during the guard: nothing, not even the rule.
            keyClick("a")
            keyClick(Qt.Key_Return)
            wait(50)
            compare(page.controller.passwordError, "")
            verify(!page.controller.busy)
            // A click runs the rule.
            mouseClick(child(page, "submit-quick-account"))
            compare(page.controller.passwordError, "密码至少 8 位")
            compare(Fixture.requestCount("/oauth/v1/quick-account"), 0)
        }

        function test_quickAccountEnterAfterTheGuard() {
            const page = quick(1280, false)
            const field = child(page, "quick-account-password")
            tryVerify(() => field.input.activeFocus)
            for (const c of "12345678")
                keyClick(c)
            keyClick(Qt.Key_Return)
            tryCompare(page.controller, "busy", true)
            compare(page.controller.password, "12345678")
        }
    }
}
