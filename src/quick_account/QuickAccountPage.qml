pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.QuickAccount
import Tesmo.Ui

// The quick account page: loading, the error view, or the form (password,
// notes, cancel and continue) that turns into the result with its fallback.
Item {
    id: page

    required property QuickAccountPageController controller
    readonly property int state: controller.state
    readonly property bool hasResult: state === QuickAccountPageController.Result
    readonly property bool formShown: state === QuickAccountPageController.Form
                                      || state === QuickAccountPageController.Working

    // The password field takes the focus when the form first appears.
    onFormShownChanged: if (formShown && !passwordField.focusGiven) {
        passwordField.focusGiven = true
        passwordField.forceActiveFocus()
    }

    CenteredCard {
        objectName: "card"

        // Loading
        Item {
            objectName: "loading"
            visible: page.state === QuickAccountPageController.Loading
            Layout.fillWidth: true
            implicitHeight: 240
            ProgressRing {
                anchors.centerIn: parent
                width: 30
                height: 30
                color: Theme.primary
            }
        }

        // Error view
        ColumnLayout {
            objectName: "errorView"
            visible: page.state === QuickAccountPageController.Failed
            Layout.fillWidth: true
            spacing: 0
            Icon {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                name: "link_off"
                size: 48
                color: Theme.error
            }
            TextLabel {
                Layout.fillWidth: true
                Layout.topMargin: 16
                horizontalAlignment: Text.AlignHCenter
                textStyle: Theme.headlineSmall
                text: qsTr("快速创建请求无效")
            }
            FilledButton {
                objectName: "backButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                text: qsTr("返回Tesmo")
                onClicked: page.controller.finish()
            }
        }

        // Form view
        ColumnLayout {
            objectName: "formView"
            visible: page.formShown || page.hasResult
            Layout.fillWidth: true
            spacing: 0

            // 1. Header
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Rectangle {
                    implicitWidth: 52
                    implicitHeight: 52
                    radius: 16
                    color: Theme.primaryContainer
                    Icon {
                        anchors.centerIn: parent
                        name: "bolt"
                        size: 26
                        color: Theme.primary
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    TextLabel {
                        Layout.fillWidth: true
                        textStyle: Theme.labelMedium
                        color: Theme.secondaryText
                        text: qsTr("快速账号")
                    }
                    TextLabel {
                        objectName: "applicationName"
                        Layout.fillWidth: true
                        textStyle: Theme.titleLarge
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        text: page.controller.applicationName
                    }
                }
            }

            // 2., 3. Headline and explanation
            TextLabel {
                objectName: "headline"
                Layout.fillWidth: true
                Layout.topMargin: 24
                textStyle: Theme.headlineSmall
                text: page.hasResult ? qsTr("账号已准备好") : qsTr("确认登录名并设置密码")
            }
            TextLabel {
                objectName: "explanation"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: !page.hasResult ? qsTr("用户名存在时将验证密码并登录；不存在时会自动创建账号。")
                    : page.controller.created ? qsTr("已创建Pavi号并准备返回应用。")
                    : qsTr("已验证账号并准备返回应用。")
            }

            // 4. Identity rows
            IdentityRow {
                objectName: "usernameRow"
                Layout.fillWidth: true
                Layout.topMargin: 20
                label: qsTr("用户名")
                value: page.controller.username
            }
            IdentityRow {
                objectName: "emailRow"
                visible: page.controller.hasEmail
                Layout.fillWidth: true
                Layout.topMargin: 10
                label: qsTr("邮箱")
                value: page.controller.email
            }
            IdentityRow {
                objectName: "accountRow"
                visible: page.hasResult
                Layout.fillWidth: true
                Layout.topMargin: 10
                label: qsTr("Pavi号")
                value: page.controller.account
                valueItem.objectName: "quick-account-number"
            }

            // 5. Input part
            ColumnLayout {
                objectName: "inputPart"
                visible: !page.hasResult
                Layout.fillWidth: true
                Layout.topMargin: 24
                spacing: 0

                TextField {
                    id: passwordField

                    property bool focusGiven: false

                    objectName: "quick-account-password"
                    Layout.fillWidth: true
                    label: qsTr("Tesmo密码")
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

                NoteLine {
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    iconName: "shield"
                    text: qsTr("密码只发送给Tesmo，不会出现在第三方链接或回调中。")
                }
                NoteLine {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    iconName: "shield"
                    text: qsTr("应用最终只会收到一次性授权码，并兑换得到Pavi号。")
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 26
                    spacing: 12
                    OutlinedButton {
                        objectName: "cancelButton"
                        // As tall as the filled button beside it: one height, one baseline.
                        Layout.fillHeight: true
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: qsTr("取消")
                        enabled: !page.controller.busy
                        onClicked: page.controller.requestDeny()
                    }
                    FilledButton {
                        objectName: "submit-quick-account"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 2
                        text: qsTr("继续并返回应用")
                        trailingIconName: "arrow_forward"
                        busy: page.controller.busy
                        busyKeepsLabel: true
                        ringSize: 18
                        // Greyed out while the controller does not count it yet.
                        enabled: !page.controller.busy && page.controller.actionsReady
                        onClicked: page.controller.requestSubmit()
                        // The guard counts from the first frame that shows the actions;
                        // a view just made (the window shown again) has shown nothing yet.
                        ScreenPresence {
                            objectName: "actionsPresence"
                            id: actionsPresence
                            onPresentedChanged: {
                                if (presented)
                                    page.controller.setActionsOnScreen(true)
                                else
                                    tellHidden.start()
                            }
                            // Hidden by the page's own redraw: told once that redraw is over.
                            Timer {
                                id: tellHidden
                                interval: 0
                                onTriggered: if (!actionsPresence.presented) page.controller.setActionsOnScreen(false)
                            }
                            Component.onCompleted: page.controller.setActionsOnScreen(false)
                            Component.onDestruction: if (page.controller) page.controller.setActionsOnScreen(false)
                        }
                        // A held key began in the window this page took the
                        // focus from: its repeats are not the user's answer.
                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                    || event.key === Qt.Key_Enter || event.key === Qt.Key_Select) {
                                event.accepted = true
                                if (!event.isAutoRepeat)
                                    page.controller.requestSubmit()
                            }
                        }
                        Keys.onReleased: event => {
                            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                    || event.key === Qt.Key_Enter || event.key === Qt.Key_Select)
                                event.accepted = true
                        }
                    }
                }
            }

            // 6. Fallback part
            ColumnLayout {
                objectName: "fallback"
                visible: page.hasResult
                Layout.fillWidth: true
                Layout.topMargin: 24
                spacing: 14
                TextLabel {
                    objectName: "fallbackText"
                    Layout.fillWidth: true
                    text: qsTr("未能自动打开 ") + page.controller.applicationName
                          + qsTr("，可复制返回链接继续。")
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    OutlinedButton {
                        objectName: "copyButton"
                        // As tall as the filled button beside it: one height, one baseline.
                        Layout.fillHeight: true
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "content_copy"
                        text: qsTr("复制返回链接")
                        onClicked: page.controller.requestCopyCallback()
                    }
                    FilledButton {
                        objectName: "doneButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: qsTr("完成")
                        onClicked: page.controller.finish()
                    }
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
