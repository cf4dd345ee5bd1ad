pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

C.Button {
    id: control

    property string iconName
    property bool busy: false
    property color contentColor: Theme.contentOnSurface

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(Theme.outlinedButtonHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    topPadding: 8
    bottomPadding: 8
    font.pixelSize: Theme.labelLarge.size
    font.weight: Theme.labelLarge.weight

    TextMetrics {
        id: labelMetrics
        font: control.font
        text: control.text
    }

    contentItem: Item {
        implicitWidth: labelMetrics.advanceWidth + (control.iconName !== "" || control.busy ? 26 : 0)
        implicitHeight: Math.max(labelMetrics.height, 18)
        opacity: control.enabled ? 1 : 0.38
        Row {
            anchors.centerIn: parent
            spacing: 8
            Item {
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== "" || control.busy
                Icon {
                    anchors.centerIn: parent
                    name: control.iconName
                    size: 18
                    color: control.contentColor
                    visible: !control.busy
                }
                ProgressRing {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    strokeWidth: 2
                    color: control.contentColor
                    visible: control.busy
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.contentColor
                textFormat: Text.PlainText
            }
        }
    }

    background: Rectangle {
        implicitHeight: Theme.outlinedButtonHeight
        radius: Theme.buttonRadius
        color: !control.enabled ? "transparent"
             : control.down ? Theme.pressedOverlay : control.hovered ? Theme.hoverOverlay : "transparent"
        border.width: 1
        border.color: Theme.outline
        FocusRing {
            shown: control.visualFocus
            controlRadius: Theme.buttonRadius
        }
    }


    Accessible.onPressAction: if (control.enabled) control.clicked()
}
