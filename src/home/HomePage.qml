import QtQuick
import Tesmo.Home
import Tesmo.Inbox
import Tesmo.Ui

// The signed-in user's screen: the first load (a ring), the connection
// error page, or the loaded frame; and the dialogs and notices the inbox
// asks for. Draws the controllers' state and forwards every action.
Item {
    id: page

    required property HomeController controller
    readonly property InboxController inbox: controller.inbox
    readonly property bool loaded: !inbox.loading && !inbox.failed

    function chooseSection(section: int) {
        page.controller.section = section
    }
    function focusSearch() {
        page.chooseSection(HomeController.Messages)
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
    }
    // Every notice of the screen, the inbox's included, comes from its controller.
    Connections {
        target: page.controller
        function onNotice(message: string, kind: int) {
            notice.show(message, kind)
        }
    }

    // The view goes while the window is hidden: a question it was asking
    // counts as dismissed, as the closed window dismissed it.
    Component.onDestruction: {
        if (!page.inbox)
            return
        page.inbox.answerDeleteConfirmation(false)
        page.inbox.messageDialogClosed()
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
        displayName: page.controller.displayName
        initial: page.controller.initial
        unreadCount: page.inbox.unreadTotal
        section: page.controller.section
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
        // Made when first shown; it stays for the cross-fade back.
        // qmllint disable unqualified
        accountPage: Loader {
            property bool shown: page.controller.section === HomeController.Account

            anchors.fill: parent
            active: false
            onShownChanged: if (shown) active = true
            Component.onCompleted: active = shown
            sourceComponent: AccountPage {
                objectName: "accountPage"
                compact: !frame.wide
                account: page.controller.account
                onCopyRequested: page.controller.copyAccount()
                onRefreshRequested: page.inbox.load()
            }
        }
        // qmllint enable unqualified
    }

    // The dialogs and the filter sheet are made the first time they are
    // asked for: most starts never open them, and every start paid for them.
    // Qt 6.4's Loader gives what it makes a context of its own, which a bound
    // component refuses; so this file is not bound, and the loaded parts
    // find `page` by their context.
    // qmllint disable unqualified
    Loader {
        id: messageDialog
        objectName: "messageDialogLoader"
        anchors.fill: parent
        active: false
        sourceComponent: MessageDialog {
            objectName: "messageDialog"
            onClosed: {
                page.inbox.messageDialogClosed()
                messagesPage.dialogClosed()
            }
        }
        function show(message: var) {
            active = true;
            (item as MessageDialog).show(message)
        }
    }
    Loader {
        id: deleteConfirmation
        objectName: "deleteConfirmationLoader"
        anchors.fill: parent
        active: false
        sourceComponent: DeleteConfirmation {
            objectName: "deleteConfirmation"
            onAnswer: confirmed => page.inbox.answerDeleteConfirmation(confirmed)
            onClosed: messagesPage.dialogClosed()
        }
        function ask(title: string) {
            active = true;
            (item as DeleteConfirmation).ask(title)
        }
    }
    Loader {
        id: filterSheet
        objectName: "filterSheetLoader"
        anchors.fill: parent
        active: false
        sourceComponent: FilterSheet {
            objectName: "filterSheet"
            sourceText: page.inbox.sourceText
            appliedLevel: page.inbox.level
            onSourceTextEdited: text => page.inbox.sourceText = text
            onApplyRequested: level => page.inbox.setLevelFilter(level)
            onClearRequested: page.inbox.clearFilters()
        }
        function show() {
            active = true;
            (item as FilterSheet).show()
        }
    }
    // qmllint enable unqualified

    Notice {
        id: notice
        objectName: "notice"
        anchors.fill: parent
        anchors.bottomMargin: frame.visible ? frame.bottomBarHeight : 0
    }
}
