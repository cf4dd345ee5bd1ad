pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

C.Button {
    id: control

    property string iconName
    property color contentColor: Theme.primary

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    font.pixelSize: Theme.labelLarge.size
    font.weight: Theme.labelLarge.weight

    // Centred when the button is wider than its content.
    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        opacity: control.enabled ? 1 : 0.38
        Row {
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: 18
                color: control.contentColor
                visible: control.iconName !== ""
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

    background: Item {
        implicitHeight: 40
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
        FocusRing {
            shown: control.visualFocus
            controlRadius: 10
        }
    }


    Accessible.onPressAction: if (control.enabled) control.clicked()
}
