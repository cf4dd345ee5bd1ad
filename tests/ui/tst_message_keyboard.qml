pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Tesmo.Inbox
import Tesmo.Ui

// Keyboard paths through the message panel and the shared focus ring.
Item {
    id: root
    width: 1000
    height: 800

    function messages(n) {
        const model = modelComponent.createObject(root)
        for (let i = 0; i < n; ++i)
            model.append({ title: "标题 " + i, body: "", sourceName: "CI", time: "", unread: false,
                           level: "info", levelIcon: "notifications_none", levelLabel: "普通通知" })
        return model
    }

    Component { id: modelComponent; ListModel {} }
    Component {
        id: panelComponent
        MessagePanel {
            property var opened: []
            property var deleted: []
            property int applies: 0
            property var unreadChoices: []
            width: 1000
            height: 800
            compact: false
            messages: root.messages(30)
            resultCount: 60
            unreadOnly: false
            searchText: ""
            sourceText: ""
            appliedLevel: ""
            filtered: true
            loadingMore: false
            canLoadMore: true
            onOpenRequested: row => opened.push(row)
            onDeleteRequested: row => deleted.push(row)
            onTextFilterApplied: applies++
            onUnreadFilterChosen: unreadOnly => unreadChoices.push(unreadOnly)
        }
    }
    Component {
        id: buttonComponent
        Row {
            spacing: 10
            FilledButton { objectName: "first"; text: "一" }
            OutlinedButton { objectName: "second"; text: "二" }
            TextButton { objectName: "third"; text: "三" }
            IconButton { objectName: "fourth"; iconName: "refresh"; toolTip: "刷新消息" }
        }
    }

    TestCase {
        name: "Keyboard"
        when: windowShown

        function focusName() {
            let item = root.Window.activeFocusItem
            while (item && item.objectName === "")
                item = item.parent
            return item ? item.objectName : ""
        }

        function test_tabOrderThroughThePanel() {
            const panel = createTemporaryObject(panelComponent, root)
            waitForRendering(panel)
            findChild(panel.list.headerItem, "allOption").forceActiveFocus(Qt.TabFocusReason)
            const order = [focusName()]
            for (let i = 0; i < 9; ++i) {
                keyClick(Qt.Key_Tab)
                order.push(focusName())
            }
            compare(order, ["allOption", "unreadOption", "searchField", "sourceField", "levelSelector",
                            "applyButton", "clearButton", "listCursor", "deleteButton", "loadMoreButton"])
        }

        // Tab from the list's cursor reaches the current tile's "删除", named
        // after its message; Tab and Shift+Tab leave it in order.
        function test_tabReachesTheTileDelete_data() {
            return [
                { tag: "first tile", downs: 0 },
                { tag: "fourth tile", downs: 3 },
            ]
        }
        function test_tabReachesTheTileDelete(data) {
            const panel = createTemporaryObject(panelComponent, root)
            waitForRendering(panel)
            panel.focusList()
            for (let i = 0; i < data.downs; ++i)
                keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Tab)
            const tile = panel.list.itemAtIndex(data.downs).children[1]
            const remove = findChild(tile, "deleteButton")
            verify(remove.activeFocus, "Tab reaches 删除")
            verify(remove.visualFocus, "with its ring")
            compare(remove.text, "删除")
            compare(remove.Accessible.name, "删除 标题 " + data.downs)
            keyClick(Qt.Key_Space)
            compare(panel.deleted, [data.downs])
            compare(panel.opened, [])
            keyClick(Qt.Key_Backtab)
            compare(focusName(), "listCursor")
            compare(panel.list.currentIndex, data.downs)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            compare(focusName(), "loadMoreButton")
        }

        function test_unreadTabsMoveWithArrows_data() {
            return [
                { tag: "right from 全部", unreadOnly: false, from: "allOption", key: Qt.Key_Right, to: "unreadOption", chosen: [true] },
                { tag: "left from 全部 wraps", unreadOnly: false, from: "allOption", key: Qt.Key_Left, to: "unreadOption", chosen: [true] },
                { tag: "left from 未读", unreadOnly: true, from: "unreadOption", key: Qt.Key_Left, to: "allOption", chosen: [false] },
                { tag: "right from 未读 wraps", unreadOnly: true, from: "unreadOption", key: Qt.Key_Right, to: "allOption", chosen: [false] },
            ]
        }
        function test_unreadTabsMoveWithArrows(data) {
            const panel = createTemporaryObject(panelComponent, root, { unreadOnly: data.unreadOnly })
            waitForRendering(panel)
            findChild(panel.list.headerItem, data.from).forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(focusName(), data.to)
            verify(findChild(panel.list.headerItem, data.to).visualFocus)
            compare(panel.unreadChoices, data.chosen)
        }

        function test_listKeys() {
            const panel = createTemporaryObject(panelComponent, root)
            waitForRendering(panel)
            panel.focusList()
            const list = panel.list
            compare(list.currentIndex, 0)
            verify(list.currentItem.children[1].current, "the cursor tile shows the ring")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(list.currentIndex, 2)
            keyClick(Qt.Key_Up)
            compare(list.currentIndex, 1)
            keyClick(Qt.Key_Return)
            compare(panel.opened, [1])
            keyClick(Qt.Key_Delete)
            compare(panel.deleted, [1])
            keyClick(Qt.Key_End)
            compare(list.currentIndex, 29)
            keyClick(Qt.Key_Down)
            compare(list.currentIndex, 29)
            keyClick(Qt.Key_Home)
            compare(list.currentIndex, 0)
        }

        function test_enterInTheSearchFieldOpensNothing() {
            const panel = createTemporaryObject(panelComponent, root)
            waitForRendering(panel)
            panel.focusSearch()
            compare(focusName(), "searchField")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Delete)
            compare(panel.applies, 1)
            compare(panel.opened, [])
            compare(panel.deleted, [])
            // The list's cursor was not moved.
            compare(panel.list.currentIndex, -1)
        }

        function test_focusRingForKeyboardOnly() {
            const row = createTemporaryObject(buttonComponent, root)
            for (const name of ["first", "second", "third", "fourth"]) {
                const button = findChild(row, name)
                mouseClick(button)
                verify(!button.visualFocus, name + ": no ring after a click")
            }
            findChild(row, "first").forceActiveFocus(Qt.TabFocusReason)
            for (const name of ["first", "second", "third", "fourth"]) {
                const button = findChild(row, name)
                verify(button.activeFocus, name + " is reached by Tab")
                verify(button.visualFocus, name + " shows the ring")
                keyClick(Qt.Key_Tab)
            }
        }
    }
}
