import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// An icon with a tooltip; the tooltip text is also its accessible name.
C.AbstractButton {
    id: control

    property string iconName
    property int iconSize: 22
    property bool iconFilled: true
    property color iconColor: Theme.iconButtonColor
    property string toolTip
    // On a dark or accent backdrop the ring takes a light colour.
    property color focusRingColor: Theme.focusRing

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    contentItem: Icon {
        name: control.iconName
        filled: control.iconFilled
        size: control.iconSize
        color: control.iconColor
        opacity: control.enabled ? 1 : 0.38
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: Theme.iconButtonRadius
            color: control.iconColor
            opacity: !control.enabled ? 0 : control.down ? 0.14 : control.hovered || control.visualFocus ? 0.08 : 0
        }
        FocusRing {
            shown: control.visualFocus
            controlRadius: Theme.iconButtonRadius
            border.color: control.focusRingColor
        }
    }

    // Made at the first hover or focus: most buttons are never pointed at,
    // and a bubble for each cost every start. Qt 6.4's Loader gives what it
    // makes a context of its own, which a bound component refuses; so this
    // file is not bound and the bubble finds `control` by its context.
    // qmllint disable unqualified
    Loader {
        readonly property bool wanted: (control.hovered || control.visualFocus) && control.toolTip !== ""

        anchors.fill: parent
        active: false
        onWantedChanged: if (wanted) active = true
        objectName: "toolTipLoader"
        sourceComponent: ToolTipBubble {
            text: control.toolTip
            visible: (control.hovered || control.visualFocus) && control.toolTip !== ""
        }
    }
    // qmllint enable unqualified

    Accessible.role: Accessible.Button
    Accessible.name: control.toolTip
    Accessible.onPressAction: if (control.enabled) control.clicked()
}
