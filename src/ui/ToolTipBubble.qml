pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// The themed tooltip: dark ink bubble, white 12 px text.
C.ToolTip {
    id: tip

    delay: 500
    // Under its control, clear of the control's focus ring, and away from the
    // window's edges (above instead where it does not fit under).
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: parent ? parent.height + Theme.focusRingWidth + Theme.focusRingGap + 4 : 0
    margins: 10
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
