pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// One figure of the summary: icon on its colour at 10 %, value, label.
Card {
    id: card

    property string iconName
    property string value
    property string label
    property color accent: Theme.primary

    implicitHeight: 140
    Accessible.role: Accessible.StaticText
    Accessible.name: card.label + " " + card.value

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 0

        Rectangle {
            width: 40
            height: 40
            radius: 12
            color: Theme.tint(card.accent, 0.1)
            Icon {
                anchors.centerIn: parent
                name: card.iconName
                size: 22
                color: card.accent
            }
        }
        Item { Layout.fillHeight: true }
        Text {
            objectName: "value"
            text: card.value
            textFormat: Text.PlainText
            font.pixelSize: 27
            font.weight: Font.Bold
            color: Theme.contentOnSurface
        }
        Text {
            objectName: "label"
            text: card.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.secondaryText
        }
    }
}
