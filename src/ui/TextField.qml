pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import Tesmo.Ui

// The themed text field: filled box, floating label, optional leading icon,
// trailing items (the children of this field, e.g. an IconButton) and the
// error text under the box. Its accessible name is the visible label.
FocusScope {
    id: field

    property string label
    property string hint
    property string leadingIcon
    property string errorText
    // A lower box for toolbars.
    property bool dense: false
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias maximumLength: input.maximumLength
    property alias readOnly: input.readOnly
    property alias input: input
    default property alias trailingContent: trailingSlot.data

    readonly property bool hasError: errorText !== ""
    // Beside a field whose label always floats (a drop-down), so the labels
    // of a row stay on one line.
    property bool labelFloatsAlways: false
    readonly property bool floating: labelFloatsAlways || input.activeFocus || input.text !== ""
                                     || input.preeditText !== ""
    readonly property real borderWidth: hasError ? Theme.fieldErrorBorderWidth
                                      : input.activeFocus ? Theme.fieldFocusedBorderWidth
                                      : Theme.fieldBorderWidth
    readonly property color borderColor: hasError ? Theme.error
                                       : input.activeFocus ? Theme.primary
                                       : Theme.outline
    // The colour around the box, under the floating label's top half.
    property color surroundColor: Theme.surface

    signal accepted()
    signal textEdited()

    implicitWidth: 280
    implicitHeight: box.height + (hasError ? errorLabel.height + 6 : 0)
    activeFocusOnTab: true

    Rectangle {
        id: box
        width: parent.width
        height: field.dense ? 46 : 56
        radius: Theme.fieldRadius
        color: Theme.fieldFill
        border.width: field.borderWidth
        border.color: field.borderColor

        Icon {
            id: leadingIconItem
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            name: field.leadingIcon
            size: 22
            color: Theme.fieldIcon
            visible: field.leadingIcon !== ""
        }

        C.TextField {
            id: input
            focus: true
            anchors.left: leadingIconItem.visible ? leadingIconItem.right : parent.left
            anchors.leftMargin: leadingIconItem.visible ? 12 : Theme.fieldPadding
            anchors.right: trailingSlot.left
            anchors.rightMargin: trailingSlot.width > 0 ? 4 : Theme.fieldPadding
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            leftPadding: 0
            rightPadding: 0
            topPadding: field.dense ? 8 : Theme.fieldPadding
            bottomPadding: field.dense ? 8 : Theme.fieldPadding
            background: null
            font.pixelSize: field.dense ? 15 : 16
            color: Theme.contentOnSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.contentOnPrimaryContainer
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            passwordCharacter: "\u2022"
            onAccepted: field.accepted()
            onTextEdited: field.textEdited()
            Accessible.name: field.label !== "" ? field.label : field.hint
            Accessible.description: field.hasError ? field.errorText : field.hint
        }

        // The hint: made smaller where the field is narrow, before it is cut.
        Text {
            id: hintText
            objectName: "hintText"
            x: input.x
            width: input.width
            anchors.verticalCenter: input.verticalCenter
            text: field.floating || field.label === "" ? field.hint : ""
            visible: input.text === "" && input.preeditText === ""
            textFormat: Text.PlainText
            font.pixelSize: input.font.pixelSize
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 12
            elide: Text.ElideRight
            color: Theme.hintText
            Accessible.ignored: true
        }

        Row {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: children.length > 0 ? 6 : 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
        }

        FocusRing {
            controlRadius: Theme.fieldRadius
            visible: input.activeFocus && (input.focusReason === Qt.TabFocusReason
                                           || input.focusReason === Qt.BacktabFocusReason)
        }

        // The label rests in the input line and floats onto the top border;
        // above the focus ring, whose line its chip breaks as it breaks the border.
        Rectangle {
            id: labelChip
            z: 101
            x: field.floating ? Theme.fieldPadding - 4 : input.x - 4
            y: field.floating ? -height / 2 : (box.height - height) / 2
            width: labelText.implicitWidth + 8
            height: labelText.implicitHeight
            visible: field.label !== ""
            gradient: Gradient {
                GradientStop { position: 0.0; color: field.floating ? field.surroundColor : Theme.fieldFill }
                GradientStop { position: 0.5; color: field.floating ? field.surroundColor : Theme.fieldFill }
                GradientStop { position: 0.51; color: Theme.fieldFill }
                GradientStop { position: 1.0; color: Theme.fieldFill }
            }
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

            Text {
                id: labelText
                x: 4
                text: field.label
                textFormat: Text.PlainText
                font.pixelSize: field.floating ? 12 : 16
                color: field.hasError ? Theme.error : input.activeFocus ? Theme.primary : Theme.secondaryText
            }
            MouseArea {
                anchors.fill: parent
                onClicked: input.forceActiveFocus()
            }
        }
    }

    Text {
        id: errorLabel
        anchors.top: box.bottom
        anchors.topMargin: 6
        x: Theme.fieldPadding
        width: parent.width - 2 * Theme.fieldPadding
        text: field.errorText
        visible: field.hasError
        color: Theme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
