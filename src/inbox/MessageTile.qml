pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Inbox
import Tesmo.Ui

// One message of the list. A click anywhere but on "删除" opens it. Unread:
// pale tint, light accent border, bold title and the icon's dot.
C.AbstractButton {
    id: tile

    property string title
    property string body
    property string sourceName
    property string time
    property bool unread: false
    property string level: "info"
    property string levelIcon: "notifications_none"
    property string levelLabel
    // The list's keyboard cursor is on this tile.
    property bool current: false

    // "删除" has the keyboard (reached by Tab from the list's cursor).
    property bool deleteFocused: false
    // Out of the list's sight: left out of the accessibility tree, with its
    // texts and "删除" (an ignored item's children would take its place).
    property bool offView: false

    signal deleteRequested()
    // Tab (forward) or Shift+Tab pressed on "删除".
    signal deleteTabbed(bool forward)
    // Gives "删除" the keyboard (an id inside the content item would stop
    // its deferred creation).
    signal focusDelete()

    implicitHeight: Math.max(76, implicitContentHeight + topPadding + bottomPadding)
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    padding: 12
    leftPadding: 14
    rightPadding: 8

    background: Rectangle {
        objectName: "tileBackground"
        radius: 15
        color: tile.unread ? Theme.unreadTileFill : "transparent"
        border.width: 1
        border.color: tile.unread ? Theme.unreadTileBorder : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.animationDuration } }
        Behavior on border.color { ColorAnimation { duration: Theme.animationDuration } }

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: tile.down ? Theme.pressedOverlay : tile.hovered ? Theme.hoverOverlay : "transparent"
        }
        FocusRing {
            shown: tile.current
            controlRadius: 15
        }
    }

    contentItem: RowLayout {
        spacing: 14

        MessageIcon {
            Layout.alignment: Qt.AlignVCenter
            level: tile.level
            iconName: tile.levelIcon
            unread: tile.unread
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "sourceName"
                    Accessible.ignored: tile.offView
                    Layout.fillWidth: true
                    text: tile.sourceName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.secondaryText
                }
                Text {
                    objectName: "time"
                    Accessible.ignored: tile.offView
                    text: tile.time
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Theme.hintText
                }
            }
            Text {
                objectName: "title"
                Accessible.ignored: tile.offView
                Layout.fillWidth: true
                text: tile.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15
                font.weight: tile.unread ? Font.Bold : Font.DemiBold
                color: Theme.contentOnSurface
            }
            Text {
                objectName: "bodyPreview"
                Accessible.ignored: tile.offView
                Layout.fillWidth: true
                // A preview: the lines of the body run together.
                text: tile.body.replace(/\s+/g, " ")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: Theme.secondaryText
                visible: text !== ""
            }
        }
        TextButton {
            objectName: "deleteButton"
            Layout.alignment: Qt.AlignVCenter
            Layout.minimumWidth: 48
            Layout.minimumHeight: 36
            focusPolicy: Qt.NoFocus
            text: qsTr("删除")
            contentColor: Theme.error
            onClicked: tile.deleteRequested()
            function takeFocus() {
                forceActiveFocus(Qt.TabFocusReason)
            }
            Component.onCompleted: tile.focusDelete.connect(takeFocus)
            onActiveFocusChanged: tile.deleteFocused = activeFocus
            Keys.onTabPressed: tile.deleteTabbed(true)
            Keys.onBacktabPressed: tile.deleteTabbed(false)
            Accessible.ignored: tile.offView
            Accessible.name: qsTr("删除 %1").arg(tile.title)
            Accessible.description: qsTr("删除这条消息")
        }
    }

    Accessible.ignored: tile.offView
    Accessible.role: Accessible.ListItem
    Accessible.name: {
        const parts = [tile.title, tile.sourceName, tile.time, tile.unread ? qsTr("未读") : qsTr("已读")]
        return parts.filter(part => part !== "").join(qsTr("，"))
    }
    Accessible.description: tile.levelLabel
    Accessible.onPressAction: tile.clicked()
}
