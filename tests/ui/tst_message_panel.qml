pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Tesmo.Inbox
import Tesmo.Ui

// The message panel with plain values: counts, paging, empty notices,
// tile looks and the thresholds of its heading and search bar.
Item {
    id: root
    width: 1000
    height: 900

    ListModel { id: emptyModel }

    function messages(n, unreadEvery) {
        const model = modelComponent.createObject(root)
        for (let i = 0; i < n; ++i)
            model.append({
                title: "标题 " + i, body: "正文 " + i, sourceName: "来源 " + i, time: "09:0" + (i % 10),
                unread: unreadEvery > 0 && i % unreadEvery === 0,
                level: "info", levelIcon: "notifications_none", levelLabel: "普通通知"
            })
        return model
    }

    Component { id: modelComponent; ListModel {} }
    Component {
        id: panelComponent
        MessagePanel {
            property var opened: []
            property var deleted: []
            property int loadMores: 0
            property var unreadChoices: []
            property int refreshes: 0
            onRefreshRequested: refreshes++
            width: 1000
            height: 900
            compact: false
            messages: emptyModel
            resultCount: 0
            unreadOnly: false
            searchText: ""
            sourceText: ""
            appliedLevel: ""
            filtered: false
            loadingMore: false
            canLoadMore: false
            onOpenRequested: row => opened.push(row)
            onDeleteRequested: row => deleted.push(row)
            onLoadMoreRequested: loadMores++
            onUnreadFilterChosen: unreadOnly => unreadChoices.push(unreadOnly)
        }
    }
    Component {
        id: summaryComponent
        MessageSummary { unreadCount: 3; allCount: 42 }
    }
    Component {
        id: tileComponent
        MessageTile {
            width: 600
            title: "部署完成"
            body: "第一行\n第二行"
            sourceName: "CI"
            time: "09:05"
            levelLabel: "普通通知"
        }
    }

    TestCase {
        name: "MessagePanel"
        when: windowShown

        function panelWith(n, total, extra) {
            const properties = Object.assign({ messages: n > 0 ? root.messages(n, 0) : emptyModel,
                                               resultCount: total, canLoadMore: n < total }, extra || {})
            const panel = createTemporaryObject(panelComponent, root, properties)
            waitForRendering(panel)
            return panel
        }

        function test_countLineAndLoadMore_data() {
            return [
                { tag: "all loaded", loaded: 40, total: 40, line: "共 40 条结果", button: false },
                { tag: "more exist", loaded: 40, total: 95, line: "已加载 40 条，共 95 条结果", button: true },
                { tag: "empty", loaded: 0, total: 0, line: "共 0 条结果", button: false },
            ]
        }
        function test_countLineAndLoadMore(data) {
            const panel = panelWith(data.loaded, data.total)
            const list = panel.list
            compare(findChild(list.headerItem, "countLine").text.replace(/\u2060/g, ""), data.line)
            list.positionViewAtEnd()
            waitForRendering(panel)
            const button = findChild(list.footerItem, "loadMoreButton")
            compare(button.visible, data.button)
            if (data.button) {
                compare(button.text, "加载更多")
                verify(button.enabled)
                mouseClick(button)
                compare(panel.loadMores, 1)
            }
        }

        function test_loadingMoreDisablesTheButton() {
            const panel = panelWith(20, 60, { loadingMore: true })
            panel.list.positionViewAtEnd()
            waitForRendering(panel)
            const button = findChild(panel.list.footerItem, "loadMoreButton")
            verify(button.visible)
            compare(button.text, "正在加载")
            verify(!button.enabled)
            verify(button.busy)
            mouseClick(button)
            compare(panel.loadMores, 0)
        }

        function test_emptyNotices_data() {
            return [
                { tag: "unfiltered", filtered: false, title: "还没有消息", text: "新通知到达后会显示在这里" },
                // Typed but not applied text is not a filter: the owner says so with `filtered`.
                { tag: "typed only", filtered: false, searchText: "abc", title: "还没有消息", text: "新通知到达后会显示在这里" },
                { tag: "filtered", filtered: true, title: "没有匹配的消息", text: "换个关键词或调整筛选条件试试" },
            ]
        }
        function test_emptyNotices(data) {
            const panel = panelWith(0, 0, { filtered: data.filtered, searchText: data.searchText || "" })
            const empty = findChild(panel.list.footerItem, "emptyMessages")
            verify(empty.visible)
            compare(findChild(empty, "emptyTitle").text.replace(/\u2060/g, ""), data.title)
            compare(findChild(empty, "emptyText").text.replace(/\u2060/g, ""), data.text)
            compare(findChild(panel.list.footerItem, "loadMoreButton").visible, false)
        }

        function test_tilesWithGaps() {
            const panel = panelWith(3, 3)
            const list = panel.list
            compare(list.count, 3)
            const first = list.itemAtIndex(0)
            const last = list.itemAtIndex(2)
            const tile = first.children[1]
            compare(first.height, tile.height + 6)
            compare(last.height, last.children[1].height)
        }

        // A screen reader walks the shown items: a delegate put in the pool
        // (a deleted row) must not be one of them.
        function test_pooledTilesAreHidden_data() {
            return [
                { tag: "first deleted", rows: 5, remove: 0 },
                { tag: "middle deleted", rows: 5, remove: 2 },
                { tag: "last deleted", rows: 5, remove: 4 },
                { tag: "all deleted", rows: 3, remove: 0, count: 3 },
            ]
        }
        function test_pooledTilesAreHidden(data) {
            const model = root.messages(data.rows, 0)
            const panel = panelWith(0, 0, { messages: model, resultCount: data.rows })
            const list = panel.list
            const gone = []
            for (let i = 0; i < (data.count || 1); ++i) {
                gone.push(model.get(data.remove).title)
                model.remove(data.remove)
            }
            const shownTiles = () => Array.from(list.contentItem.children)
                .filter(item => item.tileName !== undefined && item.visible)
            // Every row fits in sight: exactly one shown tile each, once laid out.
            tryVerify(() => shownTiles().length === model.count, 2000,
                      shownTiles().map(item => item.tileName).join(" | "))
            const shown = shownTiles()
            for (const slot of shown) {
                const row = slot.index
                verify(row >= 0 && row < model.count, "a shown tile is a row: " + slot.tileName)
                compare(list.itemAtIndex(row), slot)
                verify(slot.tileName.startsWith(model.get(row).title + "，"), slot.tileName)
                for (const title of gone)
                    verify(!slot.tileName.startsWith(title + "，"), title + " was deleted")
            }
            compare(shown.length, new Set(shown.map(slot => slot.index)).size)
        }

        // Tiles built ahead of the scrolling (cacheBuffer) or scrolled away
        // stay out of the accessibility tree; one holding the keyboard stays in.
        function test_tilesOutOfSightLeaveTheTree_data() {
            return [
                { tag: "no focus" },
                { tag: "cursor on the first row", focus: "cursor" },
                { tag: "删除 of the first row focused", focus: "delete" },
            ]
        }
        function test_tilesOutOfSightLeaveTheTree(data) {
            // Enough rows that those built ahead are others than the first.
            const rows = 30
            const panel = panelWith(rows, rows)
            const list = panel.list
            if (data.focus) {
                panel.focusList()
                tryVerify(() => list.currentItem !== null && list.currentIndex === 0)
                if (data.focus === "delete")
                    keyClick(Qt.Key_Tab)
            }
            list.positionViewAtEnd()
            waitForRendering(list)
            const inSight = slot => slot.y + slot.height > list.contentY && slot.y < list.contentY + list.height
            const inTree = slot => {
                const tile = slot.children[1]
                const remove = findChild(tile, "deleteButton")
                compare(remove.Accessible.ignored, tile.Accessible.ignored, slot.tileName)
                compare(findChild(tile, "title").Accessible.ignored, tile.Accessible.ignored, slot.tileName)
                return !tile.Accessible.ignored
            }
            const built = () => Array.from(list.contentItem.children)
                .filter(item => item.tileName !== undefined && item.visible)
            // Rows scrolled a little out of sight stay built (cacheBuffer);
            // with the keyboard on the first row, that row is the one kept
            // out of sight.
            if (!data.focus) {
                list.contentY -= 200
                waitForRendering(list)
                list.positionViewAtEnd()
                waitForRendering(list)
                tryVerify(() => built().some(slot => !inSight(slot)), 3000,
                          "rows out of sight are built (cacheBuffer)")
            }
            const slots = built()
            if (data.focus) {
                // The current row's tile is kept when scrolled away, though
                // itemAtIndex() no longer lists it.
                const first = list.currentItem
                compare(first.index, 0)
                verify(!inSight(first), "the first row is scrolled away")
                verify(inTree(first), "the first row holds the keyboard")
                if (data.focus === "delete")
                    verify(findChild(first.children[1], "deleteButton").activeFocus, "删除 keeps the keyboard")
            }
            let inSightCount = 0
            let builtAhead = 0
            for (const slot of slots) {
                if (data.focus && slot.index === 0)
                    continue
                compare(inTree(slot), inSight(slot), slot.tileName)
                if (inSight(slot))
                    ++inSightCount
                else
                    ++builtAhead
            }
            verify(data.focus || builtAhead > 0, "rows out of sight are built (cacheBuffer)")
            verify(inSightCount > 3, "the rows in sight are in the tree")
            verify(inTree(list.itemAtIndex(rows - 1)), "the last row is in sight")
            list.positionViewAtBeginning()
            waitForRendering(list)
            verify(inTree(list.itemAtIndex(0)), "the first row is back in sight")
        }

        function test_headingThreshold_data() {
            // The heading is the card's inner width: column - 2 × 22 of padding.
            return [
                { tag: "280 side by side", inner: 280, sideBySide: true },
                { tag: "279.9 stacked", inner: 279.9, sideBySide: false },
            ]
        }
        function test_headingThreshold(data) {
            const panel = panelWith(0, 0, { width: data.inner + 2 * 22 + 2 * 28 })
            const heading = findChild(panel.list.headerItem, "panelHeading")
            compare(panel.innerWidth, data.inner)
            compare(heading.sideBySide, data.sideBySide)
            const tabs = findChild(heading, "messageFilterTabs")
            const title = findChild(heading, "panelTitle")
            if (data.sideBySide)
                verify(tabs.x > title.x)
            else
                verify(tabs.y > title.y + title.height)
        }

        function test_searchBarThreshold_data() {
            return [
                { tag: "680 full", inner: 680, compact: false },
                { tag: "679.9 compact", inner: 679.9, compact: true },
            ]
        }
        function test_searchBarThreshold(data) {
            // The panel's own compact flag plays no part.
            const panel = panelWith(0, 0, { width: data.inner + 2 * 22 + 2 * 28, compact: false })
            const bar = findChild(panel.list.headerItem, "messageSearchFilters")
            compare(bar.availableWidth, data.inner)
            compare(bar.compact, data.compact)
            compare(findChild(bar, "fullBar").visible, !data.compact)
            compare(findChild(bar, "compactBar").visible, data.compact)
        }

        // The narrowest full bar shows both hints whole.
        function test_fullBarHintsAreWhole() {
            const panel = panelWith(0, 0, { width: 680 + 2 * 22 + 2 * 28, compact: false })
            const bar = findChild(panel.list.headerItem, "messageSearchFilters")
            compare(bar.compact, false)
            for (const name of ["searchField", "sourceField"]) {
                const hint = findChild(findChild(bar, name), "hintText")
                verify(hint.visible && hint.text !== "", name)
                verify(!hint.truncated, name + " hint cut")
                verify(hint.fontInfo.pixelSize >= 12, name)
            }
        }

        function test_unreadTabs() {
            const panel = panelWith(0, 0)
            const all = findChild(panel.list.headerItem, "allOption")
            const unread = findChild(panel.list.headerItem, "unreadOption")
            verify(all.selected)
            mouseClick(all)
            compare(panel.unreadChoices, [])
            mouseClick(unread)
            compare(panel.unreadChoices, [true])
            panel.unreadOnly = true
            verify(unread.selected && !all.selected)
            mouseClick(all)
            compare(panel.unreadChoices, [true, false])
        }

        function test_tileLook_data() {
            return [
                { tag: "unread", unread: true, fill: Theme.unreadTileFill, border: Theme.unreadTileBorder, weight: Font.Bold },
                { tag: "read", unread: false, fill: Qt.rgba(0, 0, 0, 0), border: Qt.rgba(0, 0, 0, 0), weight: Font.DemiBold },
            ]
        }
        function test_tileLook(data) {
            const tile = createTemporaryObject(tileComponent, root, { unread: data.unread })
            const background = findChild(tile, "tileBackground")
            tryVerify(() => Qt.colorEqual(background.color, data.fill))
            tryVerify(() => Qt.colorEqual(background.border.color, data.border))
            compare(background.radius, 15)
            compare(findChild(tile, "title").font.weight, data.weight)
            compare(findChild(tile, "unreadDot").visible, data.unread)
            // The preview is one line of the body.
            compare(findChild(tile, "bodyPreview").text, "第一行 第二行")
            compare(tile.Accessible.name, "部署完成，CI，09:05，" + (data.unread ? "未读" : "已读"))
            const remove = findChild(tile, "deleteButton")
            verify(remove.width >= 48 && remove.height >= 36)
            compare(remove.contentColor, Theme.error)
        }

        function test_tileClicks() {
            const panel = panelWith(2, 2)
            const second = panel.list.itemAtIndex(1).children[1]
            mouseClick(second, 100, second.height / 2)
            compare(panel.opened, [1])
            mouseClick(findChild(second, "deleteButton"))
            compare(panel.deleted, [1])
            compare(panel.opened, [1], "the delete button does not open")
        }

        function test_levelLooks_data() {
            return [
                { tag: "success", level: "success", color: "#168864" },
                { tag: "warning", level: "warning", color: "#D98216" },
                { tag: "error", level: "error", color: "#D44848" },
                { tag: "info", level: "info", color: "#08766B" },
                { tag: "Success is plain", level: "Success", color: "#08766B" },
                { tag: "none is plain", level: "", color: "#08766B" },
            ]
        }
        function test_levelLooks(data) {
            const tile = createTemporaryObject(tileComponent, root, { level: data.level })
            const icon = findChild(tile, "unreadDot").parent
            compare(icon.levelColor, Qt.color(data.color))
            compare(icon.width, 44)
            compare(icon.radius, 14)
        }

        function test_summaryAboveTheCard() {
            const summary = createTemporaryObject(summaryComponent, root)
            const panel = panelWith(2, 2, { above: summary })
            const heading = findChild(panel.list.headerItem, "panelHeading")
            compare(summary.width, panel.columnWidth)
            verify(summary.mapToItem(panel, 0, 0).y < heading.mapToItem(panel, 0, 0).y)
            compare(findChild(summary, "unreadCard").value, "3")
            compare(findChild(summary, "allCard").label, "全部消息")
            // Hidden (narrow layout): no room kept for it.
            const before = panel.list.headerItem.height
            summary.visible = false
            tryCompare(panel.list.headerItem, "height", before - summary.implicitHeight - 16)
        }

        function test_pullToRefresh() {
            const panel = panelWith(3, 3)
            mousePress(panel, 300, 200)
            for (let y = 210; y <= 400; y += 10)
                mouseMove(panel, 300, y, 10)
            mouseRelease(panel, 300, 400)
            compare(panel.refreshes, 1)
            // A short pull does nothing.
            mousePress(panel, 300, 200)
            for (let y = 205; y <= 240; y += 5)
                mouseMove(panel, 300, y, 10)
            mouseRelease(panel, 300, 240)
            compare(panel.refreshes, 1)
        }
    }
}
