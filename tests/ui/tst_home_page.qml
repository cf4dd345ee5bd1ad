pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Tesmo.App
import Tesmo.Home
import Tesmo.Ui
import TesmoTest

// The home page over the real inbox and a scripted service: the screen
// states and the wiring of dialogs, notices and shortcuts.
Item {
    id: root
    width: 1200
    height: 800

    Component {
        id: pageComponent
        HomePage { anchors.fill: parent }
    }
    Component {
        id: rootComponent
        RootView {}
    }

    TestCase {
        name: "HomePage"
        when: windowShown

        function showPage(scenario) {
            const page = createTemporaryObject(pageComponent, root, { controller: Fixture.homePage(scenario) })
            verify(page)
            return page
        }
        function loadedPage() {
            const page = showPage("loaded")
            tryCompare(findChild(page, "homeFrame"), "visible", true)
            return page
        }
        function firstTile(page) {
            const list = findChild(page, "messageList")
            tryVerify(() => list.count === 2 && list.itemAtIndex(0) !== null)
            waitForRendering(list)
            return list.itemAtIndex(0).children[1]
        }

        // The root controller tells a lasting save failure through the
        // page's own notice.
        function test_lastingSaveFailureNotice() {
            const view = createTemporaryObject(rootComponent, root, { app: Fixture.signedInRootApp() })
            verify(view)
            tryCompare(findChild(view, "homeFrame"), "visible", true)
            const notice = findChild(view, "notice")
            verify(!notice.shown)
            Fixture.failSavingForGood()
            verify(notice.shown)
            compare(notice.message, "无法保存登录状态，下次启动需要重新登录")
            compare(notice.iconName, "error")
        }

        function test_failedLoadShowsOnlyTheErrorPage() {
            const page = showPage("failing")
            const error = findChild(page, "connectionError")
            tryCompare(error, "visible", true)
            verify(!findChild(page, "homeFrame").visible)
            compare(findChild(error, "reason").text.replace(/\u2060/g, ""), "无法连接Tesmo服务，请检查网络与 API 地址")
            const before = Fixture.requestCount("GET", "/api/v1/me")
            mouseClick(findChild(error, "retryButton"))
            tryVerify(() => Fixture.requestCount("GET", "/api/v1/me") > before)
        }

        function test_loadedCounts() {
            const page = loadedPage()
            compare(findChild(page, "unreadPillText").text, "1 条未读")
            compare(findChild(page, "chipName").text, "Ann")
            root.width = 600
            compare(findChild(page, "messagesDestination").text, "消息 (1)")
            root.width = 1200
        }

        function test_deleteAsksFirst() {
            const page = loadedPage()
            const tile = firstTile(page)
            const loader = findChild(page, "deleteConfirmationLoader")
            verify(!loader.item, "made only when first asked for")
            mouseClick(findChild(tile, "deleteButton"))
            const confirmation = loader.item
            verify(confirmation)
            tryCompare(confirmation, "opened", true)
            compare(confirmation.messageTitle, "部署完成")
            keyClick(Qt.Key_Escape)
            tryCompare(confirmation, "visible", false)
            wait(50)
            compare(Fixture.requestCount("DELETE", "/api/v1/messages/m1"), 0)

            mouseClick(findChild(firstTile(page), "deleteButton"))
            tryCompare(confirmation, "opened", true)
            mouseClick(findChild(confirmation.contentItem, "confirmButton"))
            tryCompare(findChild(page, "notice"), "message", "消息已删除，并同步到其他设备")
            compare(Fixture.requestCount("DELETE", "/api/v1/messages/m1"), 1)
            tryCompare(findChild(page, "messageList"), "count", 1)
        }

        function test_openingMarksReadAndShowsTheDialog() {
            const page = loadedPage()
            const loader = findChild(page, "messageDialogLoader")
            verify(!loader.item, "made only when first asked for")
            mouseClick(firstTile(page), 120, 30)
            tryVerify(() => loader.item !== null)
            const dialog = loader.item
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "部署完成")
            compare(Fixture.requestCount("POST", "/api/v1/messages/m1/read"), 1)
            tryCompare(findChild(page, "unreadPill"), "visible", false)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        // A dialog asked for from the keyboard gives the focus back to its
        // tile; one asked for by the pointer leaves the focus alone.
        function test_focusReturnsToTheTile_data() {
            return [
                { tag: "Enter opens, Escape", key: Qt.Key_Return, loader: "messageDialogLoader", back: true },
                { tag: "Delete asks, Escape", key: Qt.Key_Delete, loader: "deleteConfirmationLoader", back: true },
                { tag: "Tab to 删除, Space, Escape", tab: true, key: Qt.Key_Space, loader: "deleteConfirmationLoader", back: true },
                { tag: "clicked 删除, Escape", click: true, loader: "deleteConfirmationLoader", back: false },
            ]
        }
        function test_focusReturnsToTheTile(data) {
            const page = loadedPage()
            firstTile(page)
            const panel = findChild(page, "messagesPanel")
            const list = findChild(page, "messageList")
            const cursor = findChild(list.footerItem, "listCursor")
            if (data.click) {
                mouseClick(findChild(list.itemAtIndex(1).children[1], "deleteButton"))
            } else {
                panel.focusList()
                keyClick(Qt.Key_Down)
                if (data.tab)
                    keyClick(Qt.Key_Tab)
                keyClick(data.key)
            }
            const loader = findChild(page, data.loader)
            tryVerify(() => loader.item !== null)
            tryCompare(loader.item, "opened", true)
            verify(!cursor.activeFocus)
            keyClick(Qt.Key_Escape)
            tryCompare(loader.item, "visible", false)
            compare(cursor.activeFocus, data.back)
            compare(list.currentIndex, 1)
            if (data.back)
                verify(list.itemAtIndex(1).children[1].current, "the tile shows the ring")
        }

        function test_accountSectionIsMadeWhenFirstShown() {
            const page = loadedPage()
            verify(!findChild(page, "accountPage"), "made only when first shown")
            page.chooseSection(1)
            const account = findChild(page, "accountPage")
            verify(account)
            tryCompare(account, "opacity", 1)
            compare(findChild(account, "account").text, "8052931746")
            page.chooseSection(0)
            compare(findChild(page, "accountPage"), account, "kept for the way back")
        }

        function test_shortcuts() {
            const page = loadedPage()
            const before = Fixture.requestCount("GET", "/api/v1/messages")
            keyClick(Qt.Key_F5)
            tryVerify(() => Fixture.requestCount("GET", "/api/v1/messages") === before + 1)
            keyClick(Qt.Key_R, Qt.ControlModifier)
            tryVerify(() => Fixture.requestCount("GET", "/api/v1/messages") === before + 2)
            keyClick(Qt.Key_F, Qt.ControlModifier)
            const field = findChild(page, "searchField")
            verify(field.input.activeFocus)
        }

        function test_searchTextIsCutTo200() {
            const page = loadedPage()
            const field = findChild(page, "searchField")
            field.input.forceActiveFocus()
            const helper = Qt.createQmlObject("import QtQuick; TextEdit {}", root)
            helper.text = "字".repeat(250)
            helper.selectAll()
            helper.copy()
            field.input.forceActiveFocus()
            field.input.paste()
            compare(field.text.length, 200)
            compare(page.inbox.searchText.length, 200)
            helper.destroy()
        }
    }
}
