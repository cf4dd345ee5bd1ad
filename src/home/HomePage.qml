pragma ComponentBehavior: Bound
import QtQuick
import Tesmo

// The signed-in user's screen: the first load (a ring), the connection
// error page, or the loaded frame; and the dialogs and notices the inbox
// asks for. Draws the controllers' state and forwards every action.
Item {
    id: page

    required property HomeController controller
    readonly property InboxController inbox: controller.inbox
    readonly property bool loaded: !inbox.loading && !inbox.failed

    function chooseSection(section: int) {
        page.controller.section = section === 1 ? HomeController.Account : HomeController.Messages
    }
    function focusSearch() {
        page.chooseSection(0)
        messagesPage.focusSearch()
    }

    Connections {
        target: page.inbox
        function onDeleteConfirmationRequested(title: string) {
            deleteConfirmation.ask(title)
        }
        function onMessageDialogRequested(message: var) {
            messageDialog.show(message)
        }
        function onNotice(text: string, icon: string) {
            notice.show(text, icon)
        }
    }

    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        onActivated: page.inbox.load()
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: page.loaded
        onActivated: page.focusSearch()
    }

    ProgressRing {
        objectName: "loadingRing"
        anchors.centerIn: parent
        width: 30
        height: 30
        strokeWidth: 2.5
        color: Theme.primary
        visible: page.inbox.loading && !page.inbox.failed
    }

    ConnectionError {
        objectName: "connectionError"
        anchors.fill: parent
        visible: page.inbox.failed
        reason: page.inbox.errorMessage
        onRetryRequested: page.inbox.load()
    }

    HomeFrame {
        id: frame
        objectName: "homeFrame"
        anchors.fill: parent
        visible: page.loaded
        displayName: page.inbox.displayName
        initial: page.inbox.initial
        unreadCount: page.inbox.unreadTotal
        section: page.controller.section === HomeController.Account ? 1 : 0
        onSectionChosen: section => page.chooseSection(section)
        onLogoutRequested: page.controller.logout()
        onRefreshRequested: page.inbox.load()

        messagesPage: MessagePanel {
            id: messagesPage
            objectName: "messagesPanel"
            anchors.fill: parent
            compact: !frame.wide
            messages: page.inbox.messages
            resultCount: page.inbox.total
            unreadOnly: page.inbox.unreadOnly
            searchText: page.inbox.searchText
            sourceText: page.inbox.sourceText
            appliedLevel: page.inbox.level
            filtered: page.inbox.filtered
            loadingMore: page.inbox.loadingMore
            canLoadMore: page.inbox.hasMore
            above: MessageSummary {
                visible: frame.wide
                unreadCount: page.inbox.unreadTotal
                allCount: page.inbox.allTotal
            }
            onUnreadFilterChosen: unreadOnly => page.inbox.setUnreadFilter(unreadOnly)
            onSearchTextEdited: text => page.inbox.searchText = text
            onSourceTextEdited: text => page.inbox.sourceText = text
            onTextFilterApplied: page.inbox.applyTextFilters()
            onLevelChosen: level => page.inbox.setLevelFilter(level)
            onClearRequested: page.inbox.clearFilters()
            onMoreFiltersRequested: filterSheet.show()
            onLoadMoreRequested: page.inbox.loadMore()
            onOpenRequested: row => page.inbox.openMessageAt(row)
            onDeleteRequested: row => page.inbox.deleteMessageAt(row)
            onRefreshRequested: page.inbox.load()
        }
        accountPage: AccountPage {
            anchors.fill: parent
            compact: !frame.wide
            account: page.inbox.account
            onCopyRequested: page.inbox.copyAccount()
            onRefreshRequested: page.inbox.load()
        }
    }

    MessageDialog {
        id: messageDialog
        objectName: "messageDialog"
        onClosed: page.inbox.messageDialogClosed()
    }
    DeleteConfirmation {
        id: deleteConfirmation
        objectName: "deleteConfirmation"
        onAnswer: confirmed => page.inbox.answerDeleteConfirmation(confirmed)
    }
    FilterSheet {
        id: filterSheet
        objectName: "filterSheet"
        sourceText: page.inbox.sourceText
        appliedLevel: page.inbox.level
        onSourceTextEdited: text => page.inbox.sourceText = text
        onApplyRequested: level => page.inbox.setLevelFilter(level)
        onClearRequested: page.inbox.clearFilters()
    }

    Notice {
        id: notice
        objectName: "notice"
        anchors.fill: parent
    }
}
