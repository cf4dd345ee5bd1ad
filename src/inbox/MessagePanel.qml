import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Inbox
import Tesmo.Ui

// The messages section as one scrolling page: whatever `above` holds (the
// summary), then the panel card: heading with the unread tabs, the search
// bar, a divider, the tiles and the load-more button or the empty notice.
// The tiles are the delegates of a ListView, so a long inbox builds only
// the tiles in sight; the card is drawn in three pieces (top, a slice
// behind every tile, bottom) so it reads as one.
Item {
    id: panel

    required property bool compact
    required property var messages
    required property int resultCount
    required property bool unreadOnly
    required property string searchText
    required property string sourceText
    required property string appliedLevel
    required property bool filtered
    required property bool loadingMore
    // More results exist than are loaded.
    required property bool canLoadMore
    // Shown above the card while visible (the summary); placed by the panel.
    property Item above: null

    signal unreadFilterChosen(bool unreadOnly)
    signal searchTextEdited(string text)
    signal sourceTextEdited(string text)
    signal textFilterApplied()
    signal levelChosen(string level)
    signal clearRequested()
    signal moreFiltersRequested()
    signal loadMoreRequested()
    signal openRequested(int row)
    signal deleteRequested(int row)
    signal refreshRequested()

    readonly property alias list: list
    readonly property int loadedCount: list.count
    readonly property string countLine: loadedCount < resultCount
        ? qsTr("已加载 %1 条，共 %2 条结果").arg(loadedCount).arg(resultCount)
        : qsTr("共 %1 条结果").arg(resultCount)
    property MessageSearchBar searchBar: null

    // Page geometry: wider margins in the wide layout; a centred column.
    readonly property int pageMargin: compact ? 14 : 28
    readonly property real columnWidth: Math.max(0, Math.min(960, width - 2 * pageMargin))
    readonly property int columnX: Math.round((width - columnWidth) / 2)
    readonly property int cardRadius: compact ? 18 : 22
    readonly property int cardPadding: compact ? 14 : 22
    readonly property real innerWidth: Math.max(0, columnWidth - 2 * cardPadding)

    function focusSearch() {
        list.positionViewAtBeginning()
        if (panel.searchBar)
            panel.searchBar.focusSearch()
    }
    property Item listCursor: null
    function focusList() {
        if (panel.listCursor)
            panel.listCursor.forceActiveFocus(Qt.TabFocusReason)
    }
    // A dialog asked for from the keyboard hands the focus back to its tile.
    property bool returnFocusToList: false
    function dialogClosed() {
        if (panel.returnFocusToList)
            panel.focusList()
        panel.returnFocusToList = false
    }

    ListView {
        id: list
        objectName: "messageList"
        anchors.fill: parent
        model: panel.messages
        clip: true
        keyNavigationEnabled: false
        boundsBehavior: Flickable.DragOverBounds
        boundsMovement: Flickable.StopAtBounds
        reuseItems: true
        // No current row until the keyboard asks for one: the view keeps a
        // current tile it has released, and under live changes by the
        // thousand those kept tiles piled up.
        currentIndex: -1
        cacheBuffer: 600

        C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }

        // The keyboard cursor. The list's Tab stop sits in the footer (a
        // ListView is a focus scope and would hand its focus back to the last
        // focused field of the heading); once the cursor moves, the view gives
        // the focus to the current tile. Keys reach this view from either.
        readonly property bool cursorShown: (panel.listCursor !== null && panel.listCursor.activeFocus)
                                            || (currentItem !== null && currentItem.activeFocus)
        Keys.onPressed: event => {
            if (list.cursorShown)
                list.handleKey(event)
            else
                event.accepted = false
        }
        function keepTop() {
            if (!moving && headerItem && contentY < originY + headerItem.height)
                positionViewAtBeginning()
        }
        function moveCursor(row: int) {
            if (count === 0)
                return
            currentIndex = Math.max(0, Math.min(count - 1, row))
            positionViewAtIndex(currentIndex, ListView.Contain)
        }
        function handleKey(event: KeyEvent) {
            const page = Math.max(1, Math.floor(list.height / 90))
            switch (event.key) {
            case Qt.Key_Up: list.moveCursor(list.currentIndex - 1); break
            case Qt.Key_Down: list.moveCursor(list.currentIndex + 1); break
            case Qt.Key_PageUp: list.moveCursor(list.currentIndex - page); break
            case Qt.Key_PageDown: list.moveCursor(list.currentIndex + page); break
            case Qt.Key_Home: list.moveCursor(0); break
            case Qt.Key_End: list.moveCursor(list.count - 1); break
            case Qt.Key_Return:
            case Qt.Key_Enter:
            case Qt.Key_Space:
                if (list.currentIndex >= 0) {
                    panel.returnFocusToList = true
                    panel.openRequested(list.currentIndex)
                }
                break
            case Qt.Key_Tab:
                list.tabIntoTile(event)
                return
            case Qt.Key_Backtab: {
                const previous = panel.listCursor.nextItemInFocusChain(false)
                if (previous)
                    previous.forceActiveFocus(Qt.BacktabFocusReason)
                break
            }
            case Qt.Key_Delete:
                if (list.currentIndex >= 0) {
                    panel.returnFocusToList = true
                    panel.deleteRequested(list.currentIndex)
                }
                break
            default:
                event.accepted = false
                return
            }
            event.accepted = true
        }
        // Tab from the cursor visits the current tile's "删除", then goes on.
        function tabIntoTile(event: KeyEvent) {
            if (list.currentItem === null) {
                event.accepted = false
                return
            }
            (list.currentItem.children[1] as MessageTile).focusDelete()
            event.accepted = true
        }
        function tabOutOfTile(forward: bool) {
            if (!forward) {
                panel.listCursor.forceActiveFocus(Qt.BacktabFocusReason)
                return
            }
            const next = panel.listCursor.nextItemInFocusChain(true)
            if (next)
                next.forceActiveFocus(Qt.TabFocusReason)
        }

        Accessible.role: Accessible.List
        Accessible.name: qsTr("最近消息")
        Accessible.description: panel.countLine

        // ListView of Qt 6.4 builds its header and footer outside this file's
        // context, which a bound component refuses; so this file is not bound
        // and these parts read the panel by id.
        // qmllint disable unqualified
        header: Item {
            id: top
            width: list.width
            height: topColumn.y + topColumn.height
            // A heading that grows while in sight (summary shown, tabs moved
            // under the title) keeps the page at its top.
            onHeightChanged: Qt.callLater(list.keepTop)

            Column {
                id: topColumn
                x: panel.columnX
                y: panel.pageMargin
                width: panel.columnWidth
                spacing: 0

                Item {
                    id: aboveHolder
                    readonly property bool shown: panel.above !== null && panel.above.visible
                    width: parent.width
                    height: shown ? panel.above.implicitHeight + 16 : 0
                    Binding {
                        when: panel.above !== null
                        target: panel.above
                        property: "parent"
                        value: aboveHolder
                    }
                    Binding {
                        when: panel.above !== null
                        target: panel.above
                        property: "width"
                        value: aboveHolder.width
                    }
                }

                // Top piece of the card: its bottom corners cut off.
                Item {
                    width: parent.width
                    height: heading.implicitHeight + 2 * panel.cardPadding - 4
                    clip: true
                    Rectangle {
                        width: parent.width
                        height: parent.height + 2 * panel.cardRadius
                        radius: panel.cardRadius
                        color: Theme.surface
                        border.width: Theme.cardBorderWidth
                        border.color: Theme.outline
                    }
                    ColumnLayout {
                        id: heading
                        x: panel.cardPadding
                        y: panel.cardPadding
                        width: panel.innerWidth
                        spacing: 16

                        GridLayout {
                            id: headingGrid
                            objectName: "panelHeading"
                            // Measured on the unrounded inner width (layouts round).
                            readonly property bool sideBySide: panel.innerWidth >= 280
                            Layout.fillWidth: true
                            columns: sideBySide ? 2 : 1
                            columnSpacing: 12
                            rowSpacing: 10

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                TextLabel {
                                    objectName: "panelTitle"
                                    Layout.fillWidth: true
                                    textStyle: panel.compact ? Theme.titleMedium : Theme.titleLarge
                                    text: qsTr("最近消息")
                                    Accessible.role: Accessible.Heading
                                }
                                TextLabel {
                                    objectName: "countLine"
                                    Layout.fillWidth: true
                                    textStyle: Theme.bodySmall
                                    text: panel.countLine
                                }
                            }
                            FilterTabs {
                                Layout.alignment: headingGrid.sideBySide ? Qt.AlignRight | Qt.AlignVCenter
                                                                         : Qt.AlignLeft
                                unreadOnly: panel.unreadOnly
                                compact: panel.compact
                                onUnreadFilterChosen: unreadOnly => panel.unreadFilterChosen(unreadOnly)
                            }
                        }
                        MessageSearchBar {
                            id: searchBar
                            Layout.fillWidth: true
                            availableWidth: panel.innerWidth
                            searchText: panel.searchText
                            sourceText: panel.sourceText
                            appliedLevel: panel.appliedLevel
                            filtered: panel.filtered
                            onSearchTextEdited: text => panel.searchTextEdited(text)
                            onSourceTextEdited: text => panel.sourceTextEdited(text)
                            onTextFilterApplied: panel.textFilterApplied()
                            onLevelChosen: level => panel.levelChosen(level)
                            onClearRequested: panel.clearRequested()
                            onMoreFiltersRequested: panel.moreFiltersRequested()
                            Component.onCompleted: panel.searchBar = searchBar
                        }
                        Divider {
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        delegate: Item {
            id: slot

            required property int index
            required property string title
            required property string body
            required property string sourceName
            required property string time
            required property bool unread
            required property string level
            required property string levelIcon
            required property string levelLabel

            readonly property string tileName: tile.Accessible.name
            // A pooled delegate keeps its last message: hidden, a screen
            // reader cannot find it where a deleted row was.
            property bool pooled: false
            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false
            visible: !pooled
            // Tiles built ahead (cacheBuffer) or scrolled away are not in
            // sight; one with the keyboard stays, as the cursor scrolls to it.
            readonly property bool inView: y + height > list.contentY && y < list.contentY + list.height
            readonly property bool holdsFocus: activeFocus || tile.deleteFocused || tile.current

            width: list.width
            height: tile.height + (index < list.count - 1 ? 6 : 0)

            // The card's slice behind this tile: white with its side borders.
            Rectangle {
                x: panel.columnX
                width: panel.columnWidth
                height: parent.height
                color: Theme.surface
                Rectangle { width: Theme.cardBorderWidth; height: parent.height; color: Theme.outline }
                Rectangle {
                    x: parent.width - width
                    width: Theme.cardBorderWidth
                    height: parent.height
                    color: Theme.outline
                }
            }
            MessageTile {
                id: tile
                x: panel.columnX + panel.cardPadding
                width: panel.innerWidth
                title: slot.title
                body: slot.body
                sourceName: slot.sourceName
                time: slot.time
                unread: slot.unread
                level: slot.level
                levelIcon: slot.levelIcon
                levelLabel: slot.levelLabel
                current: list.cursorShown && list.currentIndex === slot.index
                offView: !slot.inView && !slot.holdsFocus
                onClicked: {
                    list.currentIndex = slot.index
                    panel.returnFocusToList = false
                    panel.openRequested(slot.index)
                }
                onDeleteRequested: {
                    list.currentIndex = slot.index
                    panel.returnFocusToList = tile.deleteFocused
                    panel.deleteRequested(slot.index)
                }
                onDeleteTabbed: forward => list.tabOutOfTile(forward)
            }
        }

        footer: Item {
            width: list.width
            height: bottomPiece.height + panel.pageMargin + (panel.compact ? 4 : 8)

            Item {
                id: cursor
                objectName: "listCursor"
                activeFocusOnTab: list.count > 0
                onActiveFocusChanged: if (activeFocus) list.moveCursor(list.currentIndex)
                Component.onCompleted: panel.listCursor = cursor
                Accessible.role: Accessible.ListItem
                Accessible.name: list.currentItem ? list.currentItem.tileName : ""
                Accessible.description: qsTr("Enter 打开，Delete 删除，方向键移动")
                Accessible.onPressAction: if (list.currentIndex >= 0) panel.openRequested(list.currentIndex)
                Keys.onTabPressed: event => list.tabIntoTile(event)
            }

            // Bottom piece of the card: its top corners cut off.
            Item {
                id: bottomPiece
                x: panel.columnX
                width: panel.columnWidth
                height: footerColumn.implicitHeight + panel.cardPadding
                clip: true
                Rectangle {
                    y: -2 * panel.cardRadius
                    width: parent.width
                    height: parent.height + 2 * panel.cardRadius
                    radius: panel.cardRadius
                    color: Theme.surface
                    border.width: Theme.cardBorderWidth
                    border.color: Theme.outline
                }
                ColumnLayout {
                    id: footerColumn
                    x: panel.cardPadding
                    width: panel.innerWidth
                    spacing: 0

                    EmptyMessages {
                        objectName: "emptyMessages"
                        Layout.fillWidth: true
                        visible: list.count === 0
                        filtered: panel.filtered
                    }
                    Item {
                        width: 1
                        height: 14
                        visible: loadMoreButton.visible
                    }
                    OutlinedButton {
                        id: loadMoreButton
                        objectName: "loadMoreButton"
                        Layout.fillWidth: true
                        visible: list.count > 0 && panel.canLoadMore
                        busy: panel.loadingMore
                        enabled: !panel.loadingMore
                        iconName: "expand_more"
                        text: panel.loadingMore ? qsTr("正在加载") : qsTr("加载更多")
                        onClicked: panel.loadMoreRequested()
                    }
                }
            }
        }
    }

    // qmllint enable unqualified

    PullToRefresh {
        anchors.fill: parent
        flickable: list
        onRefreshRequested: panel.refreshRequested()
    }
}
