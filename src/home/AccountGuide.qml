pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Home
import Tesmo.Ui

// How the account number is used, in three steps.
Card {
    implicitHeight: column.implicitHeight + 56

    ColumnLayout {
        id: column
        x: 28
        y: 28
        width: parent.width - 56
        spacing: 0

        TextLabel {
            Layout.fillWidth: true
            textStyle: Theme.titleLarge
            text: qsTr("如何使用Pavi号")
        }
        TextLabel {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 22
            textStyle: Theme.bodyMedium
            text: qsTr("直接复制号码，或在支持的应用中授权登录；两种方式都不会提供你的密码。")
        }
        GuideStep {
            Layout.fillWidth: true
            number: "1"
            title: qsTr("复制Pavi号")
            body: qsTr("点击上方复制按钮，获取你的 10 位专属号码。")
        }
        GuideStep {
            Layout.fillWidth: true
            number: "2"
            title: qsTr("填写到支持的应用")
            body: qsTr("在应用的通知接收设置中粘贴这个号码。")
        }
        GuideStep {
            Layout.fillWidth: true
            number: "3"
            title: qsTr("集中接收消息")
            body: qsTr("回到消息中心，新通知会实时出现并调用系统提醒。")
            last: true
        }
    }
}
