pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Tesmo.SignIn
import Tesmo.Ui

// The sign-in and registration page: brand pane + form pane (wide), or the
// compact brand band over the form (narrow).
Rectangle {
    id: page

    required property SignInPageController controller
    readonly property bool registering: controller.mode === SignInPageController.Register
    readonly property bool wide: width >= 920

    color: Theme.surface

    // Typing can start at once.
    Component.onCompleted: identifierField.forceActiveFocus()

    BrandStory {
        id: brandStory
        objectName: "brandStory"
        visible: page.wide
        width: Math.round(page.width * 11 / 20)
        height: page.height
    }

    CompactBrand {
        id: compactBrand
        objectName: "compactBrand"
        visible: !page.wide
        width: page.width
        height: 118
    }

    Flickable {
        id: formPane
        objectName: "formPane"
        x: page.wide ? brandStory.width : 0
        y: page.wide ? 0 : compactBrand.height
        width: page.width - x
        height: page.height - y
        contentWidth: width
        contentHeight: Math.max(height, form.implicitHeight + 2 * verticalPadding)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        readonly property int verticalPadding: page.wide ? 48 : 28

        C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }

        ColumnLayout {
            id: form
            width: Math.min(420, formPane.width - 48)
            x: (formPane.width - width) / 2
            y: Math.max(formPane.verticalPadding, (formPane.contentHeight - implicitHeight) / 2)
            spacing: 0

            // 1. Pending authorization
            Rectangle {
                objectName: "pendingNotice"
                visible: page.controller.authorizationPending
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                implicitHeight: pendingRow.implicitHeight + 16
                radius: 14
                color: "#EEF8F5"
                border.width: 1
                border.color: "#CFEAE3"

                RowLayout {
                    id: pendingRow
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 6
                    spacing: 10
                    Icon {
                        name: "login"
                        size: 20
                        color: Theme.primary
                    }
                    TextLabel {
                        Layout.fillWidth: true
                        text: qsTr("登录后继续确认第三方应用授权")
                        color: Theme.contentOnPrimaryContainer
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        lineHeightMode: Text.ProportionalHeight
                        lineHeight: 1.0
                    }
                    TextButton {
                        objectName: "cancelAuthorizationButton"
                        text: qsTr("取消")
                        onClicked: page.controller.cancelAuthorization()
                    }
                }
            }

            // 2., 3. Title and subtitle
            TextLabel {
                objectName: "title"
                Layout.fillWidth: true
                textStyle: Theme.headlineMedium
                text: page.registering ? qsTr("创建你的Tesmo号") : qsTr("欢迎回来")
            }
            TextLabel {
                objectName: "subtitle"
                Layout.fillWidth: true
                Layout.topMargin: 10
                textStyle: Theme.bodyMedium
                text: page.registering
                      ? qsTr("注册后获得专属数字账号，集中接收每一条重要通知。")
                      : qsTr("登录你的账号，继续查看实时消息。")
            }

            // 4. Mode switch
            ModeSwitch {
                objectName: "modeSwitch"
                Layout.fillWidth: true
                Layout.topMargin: 24
                registering: page.registering
                onSignInChosen: page.controller.setMode(SignInPageController.SignIn)
                onRegisterChosen: page.controller.setMode(SignInPageController.Register)
            }

            // 5. Fields; the name field slides open in registration mode.
            Item {
                id: nameSlot
                objectName: "nameSlot"
                Layout.fillWidth: true
                Layout.topMargin: 16
                // 8 above for the floating label, 20 below as the gap to the next field
                implicitHeight: page.registering ? nameField.implicitHeight + 28 : 0
                clip: true
                Behavior on implicitHeight { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

                TextField {
                    id: nameField
                    objectName: "nameField"
                    y: 8
                    width: parent.width
                    visible: nameSlot.height > 0
                    label: qsTr("你的称呼")
                    hint: qsTr("例如：小T")
                    leadingIcon: "person_outline"
                    errorText: page.registering ? page.controller.nameError : ""
                    text: page.controller.name
                    onTextEdited: page.controller.name = text
                    onAccepted: identifierField.forceActiveFocus()
                }
            }
            TextField {
                id: identifierField
                objectName: "identifierField"
                Layout.fillWidth: true
                Layout.topMargin: 8
                label: page.registering ? qsTr("邮箱") : qsTr("用户名或邮箱")
                hint: page.registering ? "you@example.com" : qsTr("用户名 / you@example.com")
                leadingIcon: page.registering ? "mail_outline" : "person_outline"
                inputMethodHints: page.registering
                                  ? Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                                  : Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                errorText: page.controller.identifierError
                text: page.controller.identifier
                onTextEdited: page.controller.identifier = text
                onAccepted: passwordField.forceActiveFocus()
            }
            TextField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                Layout.topMargin: 20
                label: qsTr("密码")
                hint: qsTr("至少 8 位")
                leadingIcon: "lock_outline"
                echoMode: page.controller.passwordVisible ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                errorText: page.controller.passwordError
                text: page.controller.password
                onTextEdited: page.controller.password = text
                onAccepted: page.controller.requestSubmit()

                IconButton {
                    objectName: "passwordVisibilityButton"
                    iconName: page.controller.passwordVisible ? "visibility_off" : "visibility"
                    toolTip: page.controller.passwordVisible ? qsTr("隐藏密码") : qsTr("显示密码")
                    onClicked: page.controller.togglePasswordVisible()
                }
            }

            // 6. Submit
            FilledButton {
                objectName: "submitButton"
                Layout.fillWidth: true
                Layout.topMargin: 26
                text: page.registering ? qsTr("注册并获取Tesmo号") : qsTr("登录Tesmo")
                trailingIconName: "arrow_forward"
                busy: page.controller.busy
                enabled: !page.controller.busy
                onClicked: page.controller.requestSubmit()
            }

            // 7. Privacy line
            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "shield"
                    size: 15
                    color: Theme.hintText
                }
                TextLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("你的消息内容只在客户端展示")
                    color: Theme.secondaryText
                    font.pixelSize: 12
                    wrapMode: Text.NoWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.0
                }
            }
        }
    }

    Notice {
        id: notice
        objectName: "notice"
        anchors.fill: parent
    }

    Connections {
        target: page.controller
        function onNotice(message: string, kind: int) {
            notice.show(message, kind)
        }
    }
}
