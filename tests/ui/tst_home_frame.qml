pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Tesmo.Home
import Tesmo.Ui

// The home frame: layouts by width, counts in the labels, the section fade.
Item {
    id: root
    width: 1200
    height: 760

    Component {
        id: frameComponent
        HomeFrame {
            property int chosen: -1
            property int refreshes: 0
            property int logouts: 0
            width: 1200
            height: 760
            displayName: "Ann"
            initial: "A"
            unreadCount: 0
            section: 0
            messagesPage: Rectangle { objectName: "messagesStub"; anchors.fill: parent }
            accountPage: Rectangle { objectName: "accountStub"; anchors.fill: parent }
            onSectionChosen: section => chosen = section
            onRefreshRequested: refreshes++
            onLogoutRequested: logouts++
        }
    }
    Component {
        id: cardComponent
        AccountCard {
            property int copies: 0
            width: 600
            account: "1234567890"
            onCopyRequested: copies++
        }
    }

    TestCase {
        name: "HomeFrame"
        when: windowShown

        function test_layoutThreshold_data() {
            return [
                { tag: "900 is wide", width: 900, wide: true },
                { tag: "899.9 is narrow", width: 899.9, wide: false },
                { tag: "1400 is wide", width: 1400, wide: true },
                { tag: "360 is narrow", width: 360, wide: false },
            ]
        }
        function test_layoutThreshold(data) {
            const frame = createTemporaryObject(frameComponent, root, { width: data.width })
            compare(frame.wide, data.wide)
            compare(findChild(frame, "sideBar").visible, data.wide)
            compare(findChild(frame, "navigationBar").visible, !data.wide)
            const header = findChild(frame, "header")
            compare(header.compact, !data.wide)
            compare(findChild(header, "headerLogo").visible, !data.wide)
            compare(findChild(header, "headerMenuButton").visible, !data.wide)
            compare(header.height, 78)
            if (data.wide) {
                compare(findChild(frame, "sideBar").width, 244)
                compare(header.x, 244)
            }
        }

        function test_countsInLabels_data() {
            return [
                { tag: "none", unread: 0, badge: false, pill: false, destination: "消息" },
                { tag: "one", unread: 1, badge: true, pill: true, destination: "消息 (1)" },
                { tag: "many", unread: 128, badge: true, pill: true, destination: "消息 (128)" },
            ]
        }
        function test_countsInLabels(data) {
            const frame = createTemporaryObject(frameComponent, root, { unreadCount: data.unread })
            const navItem = findChild(frame, "messagesNavItem")
            compare(findChild(navItem, "navBadge").visible, data.badge)
            compare(findChild(findChild(frame, "header"), "unreadPill").visible, data.pill)
            if (data.pill)
                compare(findChild(frame, "unreadPillText").text, data.unread + " 条未读")
            compare(findChild(frame, "messagesDestination").text, data.destination)
            compare(findChild(findChild(frame, "accountNavItem"), "navBadge").visible, false)
        }

        function test_accountSectionHasNoPill() {
            const frame = createTemporaryObject(frameComponent, root, { unreadCount: 5, section: 1 })
            compare(findChild(frame, "unreadPill").visible, false)
            compare(findChild(frame, "headerTitle").text.replace(/\u2060/g, ""), "我的Pavi号")
            // Word joiners keep the last characters together; nothing shows of them.
            compare(findChild(frame, "headerSubtitle").text.replace(/\u2060/g, ""), "管理并分享你的专属接收号码")
            verify(findChild(frame, "accountNavItem").selected)
            verify(!findChild(frame, "messagesNavItem").selected)
        }

        // Idle destinations are drawn outlined, the selected one filled: not
        // the same glyph in another colour.
        function test_selectedIconIsFilled_data() {
            return [
                { tag: "messages", section: 0, width: 1200, items: [
                    { name: "messagesNavItem", icon: "inbox", filled: true },
                    { name: "accountNavItem", icon: "alternate_email", filled: false } ] },
                { tag: "account", section: 1, width: 1200, items: [
                    { name: "messagesNavItem", icon: "inbox", filled: false },
                    { name: "accountNavItem", icon: "badge", filled: true } ] },
                { tag: "messages, narrow", section: 0, width: 600, items: [
                    { name: "messagesDestination", icon: "inbox", filled: true },
                    { name: "accountDestination", icon: "alternate_email", filled: false } ] },
                { tag: "account, narrow", section: 1, width: 600, items: [
                    { name: "messagesDestination", icon: "inbox", filled: false },
                    { name: "accountDestination", icon: "badge", filled: true } ] },
            ]
        }
        function test_selectedIconIsFilled(data) {
            const frame = createTemporaryObject(frameComponent, root,
                                                { section: data.section, width: data.width })
            for (const item of data.items) {
                const icon = findChild(findChild(frame, item.name), "navIcon")
                compare(icon.name, item.icon, item.name)
                compare(icon.font.family, item.filled ? Theme.iconFont : Theme.outlinedIconFont, item.name)
            }
        }

        // The compact bar's subtitle: one line, cut with an ellipsis.
        function test_compactSubtitleIsOneLine() {
            const frame = createTemporaryObject(frameComponent, root, { width: 420, unreadCount: 3 })
            const subtitle = findChild(frame, "headerSubtitle")
            waitForRendering(frame)
            compare(subtitle.lineCount, 1)
            verify(subtitle.truncated)
            compare(subtitle.text.replace(/\u2060/g, ""), "实时接收属于你的每一条通知")
        }

        function test_navigationChoosesSections() {
            const frame = createTemporaryObject(frameComponent, root)
            mouseClick(findChild(frame, "accountNavItem"))
            compare(frame.chosen, 1)
            // A selected item still answers a click.
            mouseClick(findChild(frame, "messagesNavItem"))
            compare(frame.chosen, 0)
            frame.width = 600
            mouseClick(findChild(frame, "accountDestination"))
            compare(frame.chosen, 1)
            mouseClick(findChild(frame, "refreshButton"))
            compare(frame.refreshes, 1)
        }

        function test_sectionChangeFadesAndResizeDoesNot() {
            const frame = createTemporaryObject(frameComponent, root)
            const messages = findChild(frame, "messagesSection")
            const account = findChild(frame, "accountSection")
            compare(messages.opacity, 1)
            compare(account.opacity, 0)
            verify(!account.visible)

            frame.section = 1
            verify(account.opacity < 1, "the incoming page fades in")
            verify(messages.opacity > 0, "the outgoing page fades out")
            tryCompare(account, "opacity", 1, 1000)
            tryCompare(messages, "opacity", 0, 1000)

            // Across 900 px both ways: no fade at all.
            frame.width = 700
            compare(account.opacity, 1)
            compare(messages.opacity, 0)
            frame.width = 1000
            compare(account.opacity, 1)
            compare(messages.opacity, 0)
        }

        function test_signOutFromTheMenus() {
            const frame = createTemporaryObject(frameComponent, root)
            mouseClick(findChild(frame, "accountChip"))
            const item = findChild(frame, "logoutItem")
            tryCompare(item, "visible", true)
            compare(item.text, "退出登录")
            mouseClick(item)
            compare(frame.logouts, 1)

            frame.width = 600
            mouseClick(findChild(frame, "headerMenuButton"))
            const compactItem = findChild(frame, "headerLogoutItem")
            tryCompare(compactItem, "visible", true)
            mouseClick(compactItem)
            compare(frame.logouts, 2)
        }

        function test_accountCard() {
            const card = createTemporaryObject(cardComponent, root)
            const number = findChild(card, "account")
            compare(number.text, "1234567890")
            compare(number.font.pixelSize, 30)
            fuzzyCompare(number.font.letterSpacing, 3.2, 0.02)
            compare(number.textFormat, Text.PlainText)
            const copy = findChild(card, "copyButton")
            compare(copy.toolTip, "复制Tesmo号")
            mouseClick(copy)
            compare(card.copies, 1)
            // An account-less user still gets the button.
            card.account = ""
            verify(copy.visible && copy.enabled)
        }

        function contrast(a, b) {
            const channel = c => c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
            const luminance = c => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
            const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x)
            return (light + 0.05) / (dark + 0.05)
        }
        // The copy button's ring sits on the card's accent gradient.
        function test_copyRingStandsOut_data() {
            return [
                { tag: "dark end", backdrop: Theme.contentOnPrimaryContainer },
                { tag: "light end", backdrop: Theme.primary },
            ]
        }
        function test_copyRingStandsOut(data) {
            const card = createTemporaryObject(cardComponent, root)
            const copy = findChild(card, "copyButton")
            copy.forceActiveFocus(Qt.TabFocusReason)
            const ring = findChild(copy, "focusRing")
            verify(ring.visible)
            const ratio = contrast(ring.border.color, data.backdrop)
            verify(ratio >= 3, "ring contrast " + ratio.toFixed(2) + " : 1")
        }

        function test_tabOrder_data() {
            return [
                { tag: "wide", width: 1200, order: ["messagesNavItem", "accountNavItem", "accountChip", "refreshButton"] },
                { tag: "narrow", width: 600, order: ["refreshButton", "headerMenuButton", "messagesDestination", "accountDestination"] },
            ]
        }
        function test_tabOrder(data) {
            const frame = createTemporaryObject(frameComponent, root, { width: data.width })
            findChild(frame, data.order[0]).forceActiveFocus(Qt.TabFocusReason)
            for (let i = 1; i < data.order.length; ++i) {
                keyClick(Qt.Key_Tab)
                const item = findChild(frame, data.order[i])
                verify(item.activeFocus, data.order[i] + " follows " + data.order[i - 1])
                verify(item.visualFocus)
            }
            // Space on a focused destination chooses it.
            keyClick(Qt.Key_Space)
            compare(frame.chosen, data.width > 900 ? -1 : 1)
        }
    }
}
