pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Consent
import Tesmo.Ui

// The consent page: loading, the error view, or the consent view with its
// account box, notes and either the two actions or the copy fallback.
Item {
    id: page

    required property ConsentPageController controller
    readonly property int state: controller.state
    readonly property bool kept: state === ConsentPageController.Kept

    CenteredCard {
        id: frame
        objectName: "card"

        // Loading
        Item {
            objectName: "loading"
            visible: page.state === ConsentPageController.Loading
            Layout.fillWidth: true
            implicitHeight: 220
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
            visible: page.state === ConsentPageController.Failed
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
                text: qsTr("授权请求无效")
            }
            TextLabel {
                objectName: "errorMessage"
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: page.controller.errorMessage
            }
            FilledButton {
                objectName: "backButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                text: qsTr("返回Tesmo")
                onClicked: page.controller.finish()
            }
        }

        // Consent view
        ColumnLayout {
            objectName: "consentView"
            visible: page.state !== ConsentPageController.Loading
                     && page.state !== ConsentPageController.Failed
            Layout.fillWidth: true
            spacing: 0

            // 1. Header
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 52
                    implicitHeight: 52
                    radius: 16
                    color: Theme.primaryContainer
                    Icon {
                        anchors.centerIn: parent
                        name: "apps"
                        size: 26
                        color: Theme.primary
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 2
                    TextLabel {
                        Layout.fillWidth: true
                        textStyle: Theme.labelMedium
                        color: Theme.secondaryText
                        text: qsTr("应用授权")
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

            // 2. Headline
            TextLabel {
                objectName: "headline"
                Layout.fillWidth: true
                Layout.topMargin: 24
                textStyle: Theme.headlineSmall
                text: page.kept ? qsTr("已完成授权")
                                : page.controller.applicationName + qsTr(" 想使用Tesmo登录")
            }

            // 3. Description
            TextLabel {
                objectName: "description"
                visible: page.controller.description !== ""
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: page.controller.description
            }

            // 4. Account box
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 20
                implicitHeight: accountRow.implicitHeight + 32
                radius: 16
                color: Theme.fieldFill
                border.width: 1
                border.color: Theme.outline

                // The labels keep their lines; the number moves under them
                // when the row cannot hold all three.
                GridLayout {
                    id: accountRow
                    readonly property bool numberBelow: width < 24 + accountLabels.implicitWidth
                                                        + accountNumber.implicitWidth + 2 * columnSpacing
                    anchors.fill: parent
                    anchors.margins: 16
                    columnSpacing: 12
                    rowSpacing: 6
                    Icon {
                        Layout.row: 0
                        Layout.column: 0
                        name: "alternate_email"
                        size: 24
                        color: Theme.primary
                    }
                    ColumnLayout {
                        id: accountLabels
                        Layout.row: 0
                        Layout.column: 1
                        Layout.fillWidth: true
                        spacing: 2
                        TextLabel {
                            Layout.fillWidth: true
                            textStyle: Theme.titleSmall
                            font.weight: Font.DemiBold
                            color: Theme.contentOnSurface
                            text: qsTr("将提供你的Pavi号")
                        }
                        TextLabel {
                            Layout.fillWidth: true
                            textStyle: Theme.bodySmall
                            text: qsTr("作为该应用中的唯一登录标识")
                        }
                    }
                    TextLabel {
                        id: accountNumber
                        objectName: "authorization-account"
                        Layout.row: accountRow.numberBelow ? 1 : 0
                        Layout.column: accountRow.numberBelow ? 1 : 2
                        Layout.fillWidth: accountRow.numberBelow
                        Layout.maximumWidth: accountRow.numberBelow ? accountLabels.width : implicitWidth
                        horizontalAlignment: accountRow.numberBelow ? Text.AlignLeft : Text.AlignRight
                        wrapMode: Text.NoWrap
                        elide: Text.ElideLeft
                        textStyle: Theme.titleMedium
                        font.weight: Font.Bold
                        font.letterSpacing: 1.2
                        text: page.controller.account
                    }
                }
            }

            // 5. Notes
            NoteLine {
                Layout.fillWidth: true
                Layout.topMargin: 18
                iconName: "lock_outline"
                text: qsTr("不会提供邮箱、密码、登录令牌或消息内容。")
            }
            NoteLine {
                Layout.fillWidth: true
                Layout.topMargin: 8
                iconName: "info_outline"
                text: qsTr("授权是免填号码的便捷方式；不授权仍可复制Pavi号，让应用按号码寻址。")
            }

            // 6. Actions
            RowLayout {
                objectName: "actions"
                visible: !page.kept
                Layout.fillWidth: true
                Layout.topMargin: 26
                spacing: 12
                OutlinedButton {
                    objectName: "denyButton"
                    // As tall as the filled button beside it: one height, one baseline.
                    Layout.fillHeight: true
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: qsTr("拒绝")
                    enabled: !page.controller.busy
                    onClicked: page.controller.requestDeny()
                }
                FilledButton {
                    id: approveButton
                    objectName: "approve-authorization"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    text: qsTr("同意并返回应用")
                    iconName: "check"
                    busy: page.controller.busy
                    busyKeepsLabel: true
                    ringSize: 18
                    // Greyed out while the controller does not count it yet.
                    enabled: !page.controller.busy && page.controller.actionsReady
                    onClicked: page.controller.requestApprove()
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
                    // A held key began in the window this page took the focus
                    // from: its repeats are not the user's answer.
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                || event.key === Qt.Key_Enter || event.key === Qt.Key_Select) {
                            event.accepted = true
                            if (!event.isAutoRepeat)
                                page.controller.requestApprove()
                        }
                    }
                    Keys.onReleased: event => {
                        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                || event.key === Qt.Key_Enter || event.key === Qt.Key_Select)
                            event.accepted = true
                    }
                }
            }
            ColumnLayout {
                objectName: "fallback"
                visible: page.kept
                Layout.fillWidth: true
                Layout.topMargin: 24
                spacing: 14
                TextLabel {
                    objectName: "fallbackText"
                    Layout.fillWidth: true
                    text: qsTr("未能自动打开 ") + page.controller.applicationName
                          + qsTr("。你可以复制返回链接，粘贴到该应用中继续。")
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
