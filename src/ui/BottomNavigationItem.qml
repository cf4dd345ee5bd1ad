pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.Ui

// One destination of the bottom navigation bar; label always shown.
C.AbstractButton {
    id: item

    property string iconName
    property string selectedIconName: iconName
    property bool selected: false

    implicitWidth: 96
    // Equal shares of the bar.
    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.preferredWidth: 1
    implicitHeight: Theme.navigationBarHeight
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    contentItem: Item {
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: 60
            height: 30
            radius: 15
            color: item.selected ? Theme.navigationIndicator
                 : item.hovered ? Theme.hoverOverlay : "transparent"
            Behavior on color { ColorAnimation { duration: Theme.animationDuration } }
            FocusRing {
                shown: item.visualFocus
                controlRadius: 15
            }
            Icon {
                objectName: "navIcon"
                anchors.centerIn: parent
                name: item.selected ? item.selectedIconName : item.iconName
                filled: item.selected
                size: 22
                color: item.selected ? Theme.contentOnPrimaryContainer : Theme.secondaryText
            }
        }
        Text {
            y: 44
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: item.text
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: item.selected ? Font.DemiBold : Font.Medium
            color: item.selected ? Theme.contentOnPrimaryContainer : Theme.secondaryText
        }
    }
    background: null

    Accessible.role: Accessible.PageTab
    Accessible.name: item.text
    Accessible.selected: item.selected
    Accessible.onPressAction: item.clicked()
}
