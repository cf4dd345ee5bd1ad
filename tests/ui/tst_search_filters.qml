pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Tesmo.Inbox
import Tesmo.Ui

// The search bar, the filter sheet and the two dialogs of the inbox.
Item {
    id: root
    width: 900
    height: 700

    // Stands in for the inbox: owns the typed texts and cuts them as it does.
    QtObject {
        id: owner
        property string searchText
        property string sourceText
        property string level
        property var applied: []
        property var cleared: 0
        function cut(text, limit) { return Array.from(text).slice(0, limit).join("") }
    }

    Component {
        id: barComponent
        MessageSearchBar {
            property int textApplies: 0
            property int moreFilters: 0
            width: 800
            searchText: owner.searchText
            sourceText: owner.sourceText
            appliedLevel: owner.level
            filtered: false
            onSearchTextEdited: text => owner.searchText = owner.cut(text, 200)
            onSourceTextEdited: text => owner.sourceText = owner.cut(text, 100)
            onTextFilterApplied: textApplies++
            onLevelChosen: level => owner.applied.push(level)
            onClearRequested: owner.cleared++
            onMoreFiltersRequested: moreFilters++
        }
    }
    Component {
        id: sheetComponent
        FilterSheet {
            sourceText: owner.sourceText
            appliedLevel: owner.level
            onSourceTextEdited: text => owner.sourceText = owner.cut(text, 100)
            onApplyRequested: level => owner.applied.push(level)
            onClearRequested: owner.cleared++
        }
    }
    Component {
        id: confirmationComponent
        DeleteConfirmation {
            property var answers: []
            onAnswer: confirmed => answers.push(confirmed)
        }
    }
    Component {
        id: dialogComponent
        MessageDialog {}
    }
    TextEdit { id: clipboardHelper; visible: false }

    TestCase {
        name: "SearchAndFilters"
        when: windowShown

        function init() {
            owner.searchText = ""
            owner.sourceText = ""
            owner.level = ""
            owner.applied = []
            owner.cleared = 0
        }

        function paste(input, text) {
            clipboardHelper.text = text
            clipboardHelper.selectAll()
            clipboardHelper.copy()
            input.forceActiveFocus()
            input.paste()
        }

        function test_pastedTextIsCut_data() {
            return [
                { tag: "search 250 → 200", field: "searchField", length: 200, limit: 200 },
                { tag: "source 250 → 100", field: "sourceField", length: 250, limit: 100 },
                { tag: "emoji count once", field: "sourceField", emoji: true, limit: 100 },
            ]
        }
        function test_pastedTextIsCut(data) {
            const bar = createTemporaryObject(barComponent, root)
            const field = findChild(bar, data.field)
            const text = data.emoji ? "😀".repeat(150) : "字".repeat(250)
            paste(field.input, text)
            compare(Array.from(field.text).length, data.limit)
            compare(field.text, owner.cut(text, data.limit))
            // Still bound: a change from the owner (clear filters) reaches the field.
            owner.searchText = ""
            owner.sourceText = ""
            compare(field.text, "")
        }

        function test_clearOnlyWhenFiltered() {
            const bar = createTemporaryObject(barComponent, root)
            const clear = findChild(bar, "clearButton")
            verify(!clear.visible)
            bar.filtered = true
            verify(clear.visible)
            mouseClick(clear)
            compare(owner.cleared, 1)
        }

        function test_enterAndButtonApplyTexts() {
            const bar = createTemporaryObject(barComponent, root)
            const field = findChild(bar, "searchField")
            field.forceActiveFocus()
            keyClick("a")
            compare(owner.searchText, "a")
            compare(bar.textApplies, 0, "typing alone applies nothing")
            keyClick(Qt.Key_Return)
            compare(bar.textApplies, 1)
            mouseClick(findChild(bar, "applyButton"))
            compare(bar.textApplies, 2)
        }

        function test_moreFiltersDot_data() {
            return [
                { tag: "nothing", search: "", source: "", level: "", active: false },
                { tag: "search text never", search: "abc", source: "", level: "", active: false },
                { tag: "blank source", search: "", source: "   ", level: "", active: false },
                { tag: "typed source", search: "", source: " ci ", level: "", active: true },
                { tag: "applied level", search: "", source: "", level: "error", active: true },
            ]
        }
        function test_moreFiltersDot(data) {
            owner.searchText = data.search
            owner.sourceText = data.source
            owner.level = data.level
            const bar = createTemporaryObject(barComponent, root, { width: 500 })
            verify(bar.compact)
            compare(findChild(bar, "moreFiltersDot").visible, data.active)
            const more = findChild(bar, "messageMoreFilters")
            compare(more.contentItem.font.family, data.active ? Theme.iconFont : Theme.outlinedIconFont)
            compare(more.toolTip, "更多筛选")
            compare(more.Accessible.description, data.active ? "已启用筛选" : "")
            mouseClick(more)
            compare(bar.moreFilters, 1)
            compare(findChild(bar, "messageSearchButton").toolTip, "搜索")
        }

        function test_levelSelectorFollowsTheAppliedLevel() {
            const bar = createTemporaryObject(barComponent, root)
            const selector = findChild(bar, "levelSelector")
            compare(selector.displayText, "全部等级")
            owner.level = "warning"
            compare(selector.displayText, "提醒")
            selector.activated(4)
            compare(owner.applied, ["error"])
            // Shows what the owner applied, not the click.
            compare(selector.displayText, "提醒")
            owner.level = ""
            compare(selector.displayText, "全部等级")
        }

        // ↑ / ↓ on the closed box open the list; the choice applies once.
        function test_levelBoxAppliesOnce_data() {
            return [
                { tag: "down ×3, Enter", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Down, Qt.Key_Return], applied: ["success"] },
                { tag: "up, down, Enter", keys: [Qt.Key_Up, Qt.Key_Down, Qt.Key_Enter], applied: ["info"] },
                { tag: "down ×2, Escape", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Escape], applied: [] },
                { tag: "down only", keys: [Qt.Key_Down], applied: [], open: true },
            ]
        }
        function test_levelBoxAppliesOnce(data) {
            const bar = createTemporaryObject(barComponent, root)
            const selector = findChild(bar, "levelSelector")
            selector.forceActiveFocus(Qt.TabFocusReason)
            for (const key of data.keys) {
                keyClick(key)
                if (key === Qt.Key_Down || key === Qt.Key_Up)
                    tryCompare(selector.popup, "opened", true)
            }
            compare(owner.applied, data.applied)
            compare(selector.popup.visible, data.open || false)
            verify(selector.activeFocus)
        }

        function test_sheetDropsThePendingLevel() {
            owner.level = "warning"
            const sheet = createTemporaryObject(sheetComponent, root)
            sheet.show()
            tryCompare(sheet, "opened", true)
            const selector = findChild(sheet.contentItem, "sheetLevelSelector")
            compare(selector.displayText, "提醒")
            selector.activated(4)
            compare(sheet.pendingLevel, "error")
            compare(selector.displayText, "异常")
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            compare(owner.applied, [])
            sheet.show()
            tryCompare(sheet, "opened", true)
            compare(selector.displayText, "提醒")

            selector.activated(2)
            mouseClick(findChild(sheet.contentItem, "sheetApplyButton"))
            tryCompare(sheet, "visible", false)
            compare(owner.applied, ["success"])

            sheet.show()
            tryCompare(sheet, "opened", true)
            mouseClick(findChild(sheet.contentItem, "sheetClearButton"))
            tryCompare(sheet, "visible", false)
            compare(owner.cleared, 1)
        }

        function test_deleteConfirmation_data() {
            return [
                { tag: "delete", button: "confirmButton", answer: true },
                { tag: "cancel", button: "cancelButton", answer: false },
                { tag: "escape", key: Qt.Key_Escape, answer: false },
            ]
        }
        function test_deleteConfirmation(data) {
            const dialog = createTemporaryObject(confirmationComponent, root)
            dialog.ask("部署完成")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "删除消息？")
            compare(findChild(dialog.contentItem, "confirmationText").text.replace(/\u2060/g, ""),
                    "“部署完成”将从你的账号中永久删除，其他已登录设备也会同步删除。")
            if (data.key)
                keyClick(data.key)
            else
                mouseClick(findChild(dialog.contentItem, data.button))
            tryCompare(dialog, "visible", false)
            compare(dialog.answers, [data.answer], "exactly one answer")
        }

        function test_messageDialogShowsOutsideTextPlain() {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.show({ title: "<b>标题</b>", body: "第一行\n<a href='x'>第二行</a>", sourceName: "CI",
                          time: "09:05", level: "warning", levelIcon: "warning_amber", levelLabel: "提醒通知" })
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "<b>标题</b>")
            const body = findChild(dialog.contentItem, "dialogBody")
            compare(body.textFormat, TextEdit.PlainText)
            compare(body.text, "第一行\n<a href='x'>第二行</a>")
            verify(body.selectByMouse)
            compare(findChild(dialog.contentItem, "dialogTitle").textFormat, Text.PlainText)
            verify(dialog.width <= 620)
            verify(dialog.height <= root.height * 0.84)
            mouseClick(findChild(dialog.contentItem, "doneButton"))
            tryCompare(dialog, "visible", false)
        }

        function test_messageDialogKeepsItsMargins() {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.show({ title: "长", body: "行\n".repeat(300), sourceName: "CI", time: "", level: "info",
                          levelIcon: "notifications_none", levelLabel: "普通通知" })
            tryCompare(dialog, "opened", true)
            verify(dialog.height <= root.height * 0.84 + 0.5)
            verify(dialog.height <= root.height - 56)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }
    }
}
