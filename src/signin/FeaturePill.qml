pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// An icon and a short text in a translucent capsule.
Rectangle {
    id: pill

    required property string iconName
    required property string text

    implicitWidth: row.implicitWidth + 28
    implicitHeight: 38
    radius: height / 2
    color: "#17FFFFFF"
    border.width: 1
    border.color: "#26FFFFFF"

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.iconName
            size: 17
            color: "#9BE8D8"
        }
        TextLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            color: "#FFFFFF"
            font.pixelSize: 13
            font.weight: Font.Medium
            wrapMode: Text.NoWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
        }
    }
}
