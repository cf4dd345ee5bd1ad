pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// What the list shows when it has no messages.
Item {
    id: empty

    required property bool filtered

    implicitHeight: column.implicitHeight + 2 * 62

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 60
            height: 60
            radius: 30
            color: Theme.paleGreen
            Icon {
                anchors.centerIn: parent
                name: "done_all"
                size: 28
                color: Theme.primary
            }
        }
        TextLabel {
            objectName: "emptyTitle"
            Layout.fillWidth: true
            Layout.topMargin: 16
            horizontalAlignment: Text.AlignHCenter
            textStyle: Theme.titleMedium
            text: empty.filtered ? qsTr("没有匹配的消息") : qsTr("还没有消息")
        }
        TextLabel {
            objectName: "emptyText"
            Layout.fillWidth: true
            Layout.topMargin: 4
            horizontalAlignment: Text.AlignHCenter
            textStyle: Theme.bodyMedium
            text: empty.filtered ? qsTr("换个关键词或调整筛选条件试试") : qsTr("新通知到达后会显示在这里")
        }
    }
}
