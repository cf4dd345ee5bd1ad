pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo

// An icon with a tooltip; the tooltip text is also its accessible name.
C.AbstractButton {
    id: control

    property string iconName
    property int iconSize: 22
    property color iconColor: Theme.iconButtonColor
    property string toolTip

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.iconColor
        opacity: control.enabled ? 1 : 0.38
    }
    background: Rectangle {
        radius: Theme.iconButtonRadius
        color: control.iconColor
        opacity: !control.enabled ? 0 : control.down ? 0.14 : control.hovered ? 0.08 : 0
    }
    FocusRing {
        controlRadius: Theme.iconButtonRadius
        visible: control.visualFocus
    }

    ToolTipBubble {
        text: control.toolTip
        visible: control.hovered && control.toolTip !== ""
    }

    Accessible.role: Accessible.Button
    Accessible.name: control.toolTip
    Accessible.onPressAction: if (control.enabled) control.clicked()
}
