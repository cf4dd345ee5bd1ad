pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// The brand band at the top of the narrow layout.
Rectangle {
    id: band

    implicitHeight: 118
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: "#05443D" }
        GradientStop { position: 1.0; color: "#0B8273" }
    }

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Rectangle {
            id: logoTile
            width: 48
            height: 48
            radius: 14
            color: "#FFFFFF"
            anchors.verticalCenter: parent.verticalCenter
            Image {
                anchors.centerIn: parent
                width: 36
                height: 36
                source: "qrc:/Tesmo/Ui/logo.png"
                sourceSize.width: 72
                sourceSize.height: 72
                smooth: true
                Accessible.ignored: true
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - logoTile.width - parent.spacing
            spacing: 4
            TextLabel {
                text: "Tesmo"
                color: "#FFFFFF"
                font.pixelSize: 24
                font.weight: Font.Bold
                wrapMode: Text.NoWrap
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.0
            }
            TextLabel {
                width: parent.width
                text: "ONE NUMBER · EVERY MESSAGE"
                color: "#A6E2D5"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 2
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.0
            }
        }
    }
}
