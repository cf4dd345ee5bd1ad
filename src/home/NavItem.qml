pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Ui

// A row of the side bar: icon, label and, above 0, a count badge.
C.AbstractButton {
    id: item

    required property string iconName
    required property string selectedIconName
    required property string label
    required property int badgeCount
    required property bool selected

    implicitHeight: 48

    TextMetrics {
        id: badgeMetrics
        font.pixelSize: 12
        font.weight: Font.DemiBold
        text: String(item.badgeCount)
    }
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: 14
    rightPadding: 12

    background: Rectangle {
        objectName: "navBackground"
        radius: 14
        color: item.selected ? Theme.primaryContainer
             : item.hovered ? Theme.hoverOverlay : Theme.tint(Theme.primaryContainer, 0)
        Behavior on color { ColorAnimation { duration: Theme.animationDuration } }
        FocusRing {
            shown: item.visualFocus
            controlRadius: 14
        }
    }
    contentItem: RowLayout {
        spacing: 12
        Icon {
            objectName: "navIcon"
            name: item.selected ? item.selectedIconName : item.iconName
            filled: item.selected
            size: 22
            color: item.selected ? Theme.contentOnPrimaryContainer : Theme.secondaryText
        }
        Text {
            objectName: "navLabel"
            Layout.fillWidth: true
            text: item.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 15
            font.weight: item.selected ? Font.DemiBold : Font.Medium
            color: item.selected ? Theme.contentOnPrimaryContainer : Theme.secondaryText
        }
        Rectangle {
            objectName: "navBadge"
            visible: item.badgeCount > 0
            implicitWidth: Math.max(22, badgeMetrics.advanceWidth + 14)
            implicitHeight: 22
            radius: 11
            color: Theme.primary
            Text {
                anchors.centerIn: parent
                text: String(item.badgeCount)
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.contentOnPrimary
            }
        }
    }

    Accessible.role: Accessible.PageTab
    Accessible.name: item.badgeCount > 0 ? qsTr("%1，%2 条未读").arg(item.label).arg(item.badgeCount) : item.label
    Accessible.selected: item.selected
    Accessible.onPressAction: item.clicked()
}
