pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// A small grey icon before a small grey note.
RowLayout {
    id: note

    property string iconName
    property string text

    spacing: 8
    Icon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        name: note.iconName
        size: 16
        color: Theme.hintText
    }
    TextLabel {
        Layout.fillWidth: true
        font.pixelSize: 13
        color: Theme.secondaryText
        lineHeightMode: Text.FixedHeight
        lineHeight: 19 // 13 × 1.45; a multiple would apply to the Han font's tall line spacing
        text: note.text
    }
}
