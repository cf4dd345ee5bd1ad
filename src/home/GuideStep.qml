pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// One numbered step of the guide.
RowLayout {
    id: step

    required property string number
    required property string title
    required property string body
    property bool last: false

    spacing: 14
    Layout.bottomMargin: last ? 0 : 20

    Rectangle {
        Layout.alignment: Qt.AlignTop
        width: 32
        height: 32
        radius: 16
        color: Theme.primaryContainer
        Text {
            anchors.centerIn: parent
            text: step.number
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Bold
            color: Theme.contentOnPrimaryContainer
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 2
        TextLabel {
            Layout.fillWidth: true
            text: step.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.contentOnSurface
        }
        TextLabel {
            Layout.fillWidth: true
            text: step.body
            font.pixelSize: 13
            color: Theme.secondaryText
            lineHeightMode: Text.FixedHeight
            lineHeight: 19 // 13 × 1.45; a multiple would apply to the Han font's tall line spacing
        }
    }
}
