pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Tesmo.App
import Tesmo.Consent
import Tesmo.Home
import Tesmo.QuickAccount
import Tesmo.SignIn
import Tesmo.Ui
import TesmoTest

// What a screen reader reads on every page, in each of its states: the
// names carry no invisible character, and a text reads as it shows.
Item {
    id: root
    width: 1280
    height: 800

    Component {
        id: signInComponent
        SignInPage { height: root.height }
    }
    Component {
        id: homeComponent
        HomePage { height: root.height }
    }
    Component {
        id: consentComponent
        ConsentPage { height: root.height }
    }
    Component {
        id: quickComponent
        QuickAccountPage { height: root.height }
    }
    Component {
        id: startupFailureComponent
        StartupFailureView { height: root.height }
    }
    // What the walk must catch: a name with the joiners in it.
    Component {
        id: faultyComponent
        Item {
            TextLabel {
                objectName: "joined"
                text: "删\u2060除"
                Accessible.name: text
            }
        }
    }

    TestCase {
        name: "AccessibleNames"
        when: windowShown

        function initTestCase() {
            Fixture.setAccessibilityActive(true)
        }
        function cleanupTestCase() {
            Fixture.setAccessibilityActive(false)
        }

        function child(item, name) {
            const found = findChild(item, name)
            verify(found, "no item " + name)
            return found
        }
        function make(component, width, properties) {
            properties.width = width
            const page = createTemporaryObject(component, root, properties)
            verify(page)
            return page
        }
        function typePassword(page) {
            const field = child(page, "quick-account-password")
            tryVerify(() => field.input.activeFocus)
            for (const c of "12345678")
                keyClick(c)
            mouseClick(child(page, "submit-quick-account"))
        }

        // Each state, reached the way a user reaches it.
        function signIn(width) {
            return make(signInComponent, width, { controller: Fixture.signInPage(false) })
        }
        function signInRefused(width) {
            const page = make(signInComponent, width,
                              { controller: Fixture.signInPage(false, "账号或密码错误") })
            page.controller.identifier = "alice"
            page.controller.password = "12345678"
            mouseClick(child(page, "submitButton"))
            tryCompare(child(page, "notice"), "shown", true)
            return page
        }
        function home(width, scenario) {
            const page = make(homeComponent, width, { controller: Fixture.homePage(scenario) })
            if (scenario === "failing")
                tryCompare(child(page, "connectionError"), "visible", true)
            else
                tryCompare(child(page, "homeFrame"), "visible", true)
            if (scenario === "loaded")
                tryVerify(() => child(page, "messageList").count === 2)
            return page
        }
        function homeAccount(width) {
            const page = home(width, "loaded")
            page.chooseSection(HomeController.Account)
            tryCompare(child(page, "accountPage"), "opacity", 1)
            return page
        }
        function homeLoader(width, loaderName, ask) {
            const page = home(width, "loaded")
            ask(page)
            const loader = child(page, loaderName)
            tryVerify(() => loader.item !== null)
            tryCompare(loader.item, "opened", true)
            return page
        }
        function homeDeleteConfirmation(width) {
            return homeLoader(width, "deleteConfirmationLoader",
                              page => page.inbox.deleteMessageAt(0))
        }
        function homeMessageDialog(width) {
            return homeLoader(width, "messageDialogLoader", page => page.inbox.openMessageAt(0))
        }
        function homeFilterSheet(width) {
            return homeLoader(width, "filterSheetLoader",
                              page => mouseClick(child(page, "messageMoreFilters")))
        }
        function homeDeletedNotice(width) {
            const page = homeDeleteConfirmation(width)
            mouseClick(child(child(page, "deleteConfirmationLoader").item.contentItem,
                             "confirmButton"))
            tryCompare(child(page, "notice"), "shown", true)
            return page
        }
        function consent(width) {
            const page = make(consentComponent, width, { controller: Fixture.consentPage("open") })
            tryCompare(page.controller, "state", ConsentPageController.Consent)
            return page
        }
        function consentKept(width) {
            const page = make(consentComponent, width,
                              { controller: Fixture.consentPage("open", true) })
            tryCompare(page.controller, "state", ConsentPageController.Consent)
            mouseClick(child(page, "denyButton"))
            tryVerify(() => child(page, "fallback").visible)
            mouseClick(child(page, "copyButton"))
            tryCompare(child(page, "notice"), "shown", true)
            return page
        }
        function quickAccount(width) {
            const page = make(quickComponent, width,
                              { controller: Fixture.quickAccountPage("open") })
            tryCompare(page.controller, "state", QuickAccountPageController.Form)
            return page
        }
        function quickAccountShortPassword(width) {
            const page = quickAccount(width)
            mouseClick(child(page, "submit-quick-account"))
            tryVerify(() => page.controller.passwordError !== "")
            return page
        }
        function quickAccountResult(width) {
            const page = make(quickComponent, width,
                              { controller: Fixture.quickAccountPage("open", true) })
            tryCompare(page.controller, "state", QuickAccountPageController.Form)
            typePassword(page)
            tryCompare(page.controller, "state", QuickAccountPageController.Result)
            tryVerify(() => child(page, "fallback").visible)
            return page
        }
        function startupFailure(width) {
            return make(startupFailureComponent, width, { keyringFailed: true })
        }

        function test_namesAreTheShownText_data() {
            const rows = []
            const states = [
                ["sign-in", signIn], ["sign-in refused", signInRefused],
                ["home messages", width => home(width, "loaded")],
                ["home without messages", width => home(width, "empty")],
                ["home unreachable", width => home(width, "failing")],
                ["home account", homeAccount],
                ["home delete confirmation", homeDeleteConfirmation],
                ["home message dialog", homeMessageDialog],
                ["home deleted notice", homeDeletedNotice],
                ["consent", consent], ["consent kept, copied", consentKept],
                ["quick account", quickAccount],
                ["quick account, short password", quickAccountShortPassword],
                ["quick account result", quickAccountResult],
                ["startup failure", startupFailure],
            ]
            for (const [tag, reach] of states) {
                rows.push({ tag: tag + " wide", reach: reach, width: 1280 })
                rows.push({ tag: tag + " narrow", reach: reach, width: 400 })
            }
            rows.push({ tag: "home filter sheet narrow", reach: homeFilterSheet, width: 400 })
            return rows
        }
        function test_namesAreTheShownText(data) {
            const page = data.reach(data.width)
            waitForRendering(page)
            compare(Fixture.accessibilityFaults(page), [])
        }

        function test_theWalkFindsJoiners() {
            const item = createTemporaryObject(faultyComponent, root)
            const faults = Fixture.accessibilityFaults(item)
            verify(faults.some(fault => fault.startsWith("joined: invisible characters")),
                   JSON.stringify(faults))
        }
    }
}
