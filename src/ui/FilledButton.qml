pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// The primary action. `busy` shows a white progress ring: alone (the label
// fades out) or, with `busyKeepsLabel`, in place of the leading icon. A busy
// button keeps its colour, so the ring reads as work under way rather than as
// a disabled button; it takes no clicks while its owner disables it.
C.Button {
    id: control

    property string iconName
    property string trailingIconName
    property bool busy: false
    property bool busyKeepsLabel: false
    property int ringSize: 20
    property color color: Theme.primary
    property color contentColor: Theme.contentOnPrimary

    readonly property bool labelShown: !busy || busyKeepsLabel

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(Theme.filledButtonHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 24
    rightPadding: 24
    topPadding: 8
    bottomPadding: 8
    font.pixelSize: Theme.buttonTextSize
    font.weight: Theme.buttonTextWeight

    // Sizes the content without ids inside the deferred contentItem.
    TextMetrics {
        id: labelMetrics
        font: control.font
        text: control.text
    }
    // A label that keeps its place while busy shows the ring where its icon
    // is: in front, or after it for a button whose icon trails.
    readonly property bool ringTrails: trailingIconName !== "" && iconName === ""
    readonly property bool ringInLabel: busy && busyKeepsLabel
    readonly property real labelWidth: labelMetrics.advanceWidth
        + (iconName !== "" || (ringInLabel && !ringTrails) ? Math.max(20, ringSize) + 8 : 0)
        + (trailingIconName !== "" ? (ringTrails ? Math.max(20, ringSize) : 20) + 8 : 0)

    contentItem: Item {
        implicitWidth: Math.max(control.labelWidth, control.ringSize)
        implicitHeight: Math.max(labelMetrics.height, control.ringSize, 20)

        Row {
            anchors.centerIn: parent
            spacing: 8
            opacity: control.labelShown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 150 } }

            Item {
                width: control.busy ? control.ringSize : 20
                height: Math.max(20, control.ringSize)
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== "" || (control.ringInLabel && !control.ringTrails)
                Icon {
                    anchors.centerIn: parent
                    name: control.iconName
                    size: 20
                    color: control.contentColor
                    visible: !control.busy
                }
                ProgressRing {
                    anchors.centerIn: parent
                    width: control.ringSize
                    height: control.ringSize
                    color: control.contentColor
                    visible: control.ringInLabel
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.contentColor
                textFormat: Text.PlainText
            }
            Item {
                width: control.ringInLabel ? control.ringSize : 20
                height: Math.max(20, control.ringSize)
                anchors.verticalCenter: parent.verticalCenter
                visible: control.trailingIconName !== ""
                Icon {
                    anchors.centerIn: parent
                    name: control.trailingIconName
                    size: 20
                    color: control.contentColor
                    visible: !(control.ringInLabel && control.ringTrails)
                }
                ProgressRing {
                    anchors.centerIn: parent
                    width: control.ringSize
                    height: control.ringSize
                    color: control.contentColor
                    visible: control.ringInLabel && control.ringTrails
                }
            }
        }
        ProgressRing {
            objectName: "busyRing"
            anchors.centerIn: parent
            width: control.ringSize
            height: control.ringSize
            color: control.contentColor
            opacity: control.busy && !control.busyKeepsLabel ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
        }
    }

    background: Rectangle {
        implicitHeight: Theme.filledButtonHeight
        radius: Theme.buttonRadius
        // Disabled: the accent washed out. Busy: the full colour, on which
        // the white ring keeps its contrast.
        color: control.enabled || control.busy ? control.color : Qt.tint(control.color, "#8CFFFFFF")
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.14 : control.hovered ? 0.08 : 0
        }
        FocusRing {
            shown: control.visualFocus
            controlRadius: Theme.buttonRadius
        }
    }


    Accessible.onPressAction: if (control.enabled) control.clicked()
}
