pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Home
import Tesmo.Ui

// The account section: the card and the guide, always scrollable so that
// pull-to-refresh works with short content.
Item {
    id: page

    required property bool compact
    required property string account

    signal copyRequested()
    signal refreshRequested()

    readonly property int pageMargin: compact ? 14 : 28

    Flickable {
        id: flick
        objectName: "accountFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height + 1, column.implicitHeight + 2 * page.pageMargin)
        boundsBehavior: Flickable.DragOverBounds
        boundsMovement: Flickable.StopAtBounds
        clip: true
        C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            width: Math.max(0, Math.min(760, flick.width - 2 * page.pageMargin))
            x: Math.round((flick.width - width) / 2)
            y: page.pageMargin
            spacing: 20

            AccountCard {
                objectName: "accountCard"
                Layout.fillWidth: true
                Layout.preferredHeight: 220
                account: page.account
                onCopyRequested: page.copyRequested()
            }
            AccountGuide {
                Layout.fillWidth: true
            }
        }
    }
    PullToRefresh {
        anchors.fill: parent
        flickable: flick
        onRefreshRequested: page.refreshRequested()
    }
}
