pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// The themed tooltip: dark ink bubble, white 12 px text.
C.ToolTip {
    id: tip

    delay: 500
    padding: 8
    leftPadding: 10
    rightPadding: 10
    contentItem: Text {
        text: tip.text
        color: "#FFFFFF"
        font.pixelSize: Theme.tooltipTextSize
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: Theme.tooltipColor
        radius: Theme.tooltipRadius
    }
}
