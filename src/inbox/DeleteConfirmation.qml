pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// "删除消息？" for one message. Answers once per ask(): true only by "删除";
// "取消", Escape and a click outside answer false.
Dialog {
    id: dialog

    property string messageTitle
    property bool answered: true

    signal answer(bool confirmed)

    function ask(title: string) {
        dialog.messageTitle = title
        dialog.answered = false
        dialog.open()
    }
    function finish(confirmed: bool) {
        if (dialog.answered)
            return
        dialog.answered = true
        dialog.close()
        dialog.answer(confirmed)
    }

    title: qsTr("删除消息？")
    width: Math.min(420, (parent ? parent.width : 420) - 56)
    padding: 24
    onClosed: finish(false)

    contentItem: ColumnLayout {
        spacing: 0
        Rectangle {
            width: 52
            height: 52
            radius: 26
            color: Theme.tint(Theme.error, 0.1)
            Icon {
                anchors.centerIn: parent
                name: "delete_outline"
                size: 26
                color: Theme.error
            }
        }
        TextLabel {
            Layout.fillWidth: true
            Layout.topMargin: 16
            textStyle: Theme.headlineSmall
            text: dialog.title
        }
        TextLabel {
            objectName: "confirmationText"
            Layout.fillWidth: true
            Layout.topMargin: 8
            textStyle: Theme.bodyMedium
            // Full-width quotes, as the Han font draws them.
            font.family: HanFont.family
            text: qsTr("“%1”将从你的账号中永久删除，其他已登录设备也会同步删除。").arg(dialog.messageTitle)
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            spacing: 8
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "cancelButton"
                text: qsTr("取消")
                onClicked: dialog.finish(false)
            }
            FilledButton {
                objectName: "confirmButton"
                text: qsTr("删除")
                color: Theme.error
                contentColor: Theme.contentOnError
                onClicked: dialog.finish(true)
            }
        }
    }
}
