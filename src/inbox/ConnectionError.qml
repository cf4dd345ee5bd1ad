pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// The whole page shown when a load failed: the reason and a retry.
Rectangle {
    id: page

    required property string reason

    signal retryRequested()

    color: Theme.pageBackground

    Card {
        objectName: "connectionErrorCard"
        anchors.centerIn: parent
        width: Math.min(420, page.width - 32)
        height: column.implicitHeight + 64
        radius: 22

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 32
            spacing: 0

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 60
                height: 60
                radius: 30
                color: Theme.paleOrange
                Icon {
                    anchors.centerIn: parent
                    name: "cloud_off"
                    size: 28
                    color: Theme.amber
                }
            }
            TextLabel {
                Layout.fillWidth: true
                Layout.topMargin: 18
                horizontalAlignment: Text.AlignHCenter
                textStyle: Theme.titleLarge
                text: qsTr("暂时无法连接")
                Accessible.role: Accessible.Heading
            }
            TextLabel {
                objectName: "reason"
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                textStyle: Theme.bodyMedium
                text: page.reason
            }
            FilledButton {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                iconName: "refresh"
                text: qsTr("重新连接")
                onClicked: page.retryRequested()
            }
        }
    }
}
