pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// One identity of the quick account: a grey label on the left, the value in
// bold on the right, cut with an ellipsis when too long.
Rectangle {
    id: row

    property string label
    property string value
    property alias valueItem: valueText

    implicitHeight: 48
    radius: 12
    color: Theme.fieldFill
    border.width: 1
    border.color: Theme.outline

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 8
        // One line each, centred on the row: no fixed line height.
        TextLabel {
            Layout.preferredWidth: 64
            wrapMode: Text.NoWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            text: row.label
        }
        TextLabel {
            id: valueText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            textStyle: Theme.titleMedium
            font.weight: Font.Bold
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            text: row.value
        }
    }
}
