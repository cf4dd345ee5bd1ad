pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Inbox
import Tesmo.Ui

// Search and filters under the panel heading: full from 680 px of its own
// width, compact below (source and level then move into the filter sheet).
// Typing only edits the texts; a filter takes effect through the signals.
Item {
    id: bar

    required property string searchText
    required property string sourceText
    required property string appliedLevel
    required property bool filtered

    signal searchTextEdited(string text)
    signal sourceTextEdited(string text)
    signal textFilterApplied()
    signal levelChosen(string level)
    signal clearRequested()
    signal moreFiltersRequested()

    // The width the bar may take (its owner's inner width, before layouts round it).
    property real availableWidth: width
    readonly property bool compact: availableWidth < 680
    // In the compact bar: filters are set that the bar does not show.
    readonly property bool moreFiltersActive: sourceText.trim() !== "" || appliedLevel !== ""

    function focusSearch() {
        (bar.compact ? compactSearch : searchField).forceActiveFocus(Qt.ShortcutFocusReason)
    }

    objectName: "messageSearchFilters"
    implicitHeight: compact ? compactRow.implicitHeight : fullRow.implicitHeight + 8

    RowLayout {
        id: fullRow
        objectName: "fullBar"
        visible: !bar.compact
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Tight enough that the source hint keeps its size at 680.
        spacing: 8

        TextField {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.preferredWidth: 5
            Layout.alignment: Qt.AlignBottom
            label: qsTr("消息搜索")
            labelFloatsAlways: true
            hint: qsTr("输入消息名称或正文")
            leadingIcon: "search"
            inputMethodHints: Qt.ImhNoPredictiveText
            text: bar.searchText
            onTextEdited: {
                bar.searchTextEdited(text)
                // The owner may cut the edit (length limits): show its text.
                if (text !== bar.searchText)
                    text = Qt.binding(() => bar.searchText)
            }
            onAccepted: bar.textFilterApplied()
        }
        TextField {
            id: sourceField
            objectName: "sourceField"
            Layout.fillWidth: true
            Layout.preferredWidth: 3
            Layout.alignment: Qt.AlignBottom
            label: qsTr("来源")
            labelFloatsAlways: true
            hint: qsTr("支持模糊匹配")
            leadingIcon: "apps"
            text: bar.sourceText
            onTextEdited: {
                bar.sourceTextEdited(text)
                // The owner may cut the edit (length limits): show its text.
                if (text !== bar.sourceText)
                    text = Qt.binding(() => bar.sourceText)
            }
            onAccepted: bar.textFilterApplied()
        }
        LevelSelector {
            objectName: "levelSelector"
            Layout.preferredWidth: 170
            Layout.alignment: Qt.AlignBottom
            level: bar.appliedLevel
            onLevelChosen: level => bar.levelChosen(level)
        }
        FilledButton {
            objectName: "applyButton"
            Layout.alignment: Qt.AlignBottom
            Layout.preferredHeight: 56
            iconName: "search"
            text: qsTr("筛选")
            leftPadding: 16
            rightPadding: 16
            onClicked: bar.textFilterApplied()
        }
        TextButton {
            objectName: "clearButton"
            Layout.alignment: Qt.AlignBottom
            visible: bar.filtered
            text: qsTr("清除")
            onClicked: bar.clearRequested()
        }
    }

    RowLayout {
        id: compactRow
        objectName: "compactBar"
        visible: bar.compact
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        TextField {
            id: compactSearch
            objectName: "compactSearchField"
            Layout.fillWidth: true
            dense: true
            hint: qsTr("搜索标题或正文")
            leadingIcon: "search"
            inputMethodHints: Qt.ImhNoPredictiveText
            text: bar.searchText
            onTextEdited: {
                bar.searchTextEdited(text)
                // The owner may cut the edit (length limits): show its text.
                if (text !== bar.searchText)
                    text = Qt.binding(() => bar.searchText)
            }
            onAccepted: bar.textFilterApplied()
        }
        IconButton {
            id: searchButton
            objectName: "messageSearchButton"
            implicitWidth: 46
            implicitHeight: 46
            iconName: "search"
            iconColor: Theme.contentOnPrimary
            toolTip: qsTr("搜索")
            background: Rectangle {
                radius: Theme.iconButtonRadius
                color: Theme.primary
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: Theme.contentOnPrimary
                    opacity: searchButton.down ? 0.14 : searchButton.hovered ? 0.08 : 0
                }
                FocusRing {
                    shown: searchButton.visualFocus
                    controlRadius: Theme.iconButtonRadius
                }
            }
            onClicked: bar.textFilterApplied()
        }
        IconButton {
            id: moreFilters
            objectName: "messageMoreFilters"
            implicitWidth: 46
            implicitHeight: 46
            iconName: "tune"
            iconFilled: bar.moreFiltersActive
            iconColor: bar.moreFiltersActive ? Theme.primary : Theme.iconButtonColor
            toolTip: qsTr("更多筛选")
            onClicked: bar.moreFiltersRequested()
            // The dot says it to the eye; this says it to a screen reader.
            Accessible.description: bar.moreFiltersActive ? qsTr("已启用筛选") : ""

            Rectangle {
                objectName: "moreFiltersDot"
                width: 8
                height: 8
                radius: 4
                x: parent.width - width - 8
                y: 8
                color: Theme.amber
                visible: bar.moreFiltersActive
            }
        }
    }
}
