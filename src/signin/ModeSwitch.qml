pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// "登录" | "注册" on a pale track; the active option is raised.
Rectangle {
    id: modeSwitch

    required property bool registering
    signal signInChosen()
    signal registerChosen()

    implicitHeight: 50
    radius: 15
    color: "#EDF2F0"

    component ModeOption: C.AbstractButton {
        id: option

        required property bool active

        hoverEnabled: true
        contentItem: Text {
            text: option.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 15
            font.weight: option.active ? Font.DemiBold : Font.Medium
            color: option.active ? Theme.contentOnSurface : (option.hovered ? Theme.contentOnSurface : Theme.secondaryText)
            Behavior on color { ColorAnimation { duration: 180 } }
        }
        background: null
        FocusRing {
            controlRadius: 11
            visible: option.visualFocus
        }
        Accessible.role: Accessible.Button
        Accessible.name: option.text
        Accessible.checkable: true
        Accessible.checked: option.active
        Accessible.selected: option.active
        Accessible.onPressAction: option.clicked()
    }

    Item {
        id: thumb
        x: 4 + (modeSwitch.registering ? (modeSwitch.width - 8) / 2 : 0)
        y: 4
        width: (modeSwitch.width - 8) / 2
        height: modeSwitch.height - 8
        Behavior on x { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

        SoftShadow {
            anchors.fill: parent
            radius: 11
            blur: 6
            offsetY: 2
            color: "#1A0B3B34"
        }
        Rectangle {
            anchors.fill: parent
            radius: 11
            color: "#FFFFFF"
        }
    }

    Item {
        id: options
        anchors.fill: parent
        anchors.margins: 4
        ModeOption {
            objectName: "signInOption"
            x: 0
            width: options.width / 2
            height: options.height
            text: qsTr("登录")
            active: !modeSwitch.registering
            onClicked: modeSwitch.signInChosen()
        }
        ModeOption {
            objectName: "registerOption"
            x: options.width / 2
            width: options.width / 2
            height: options.height
            text: qsTr("注册")
            active: modeSwitch.registering
            onClicked: modeSwitch.registerChosen()
        }
    }
}
