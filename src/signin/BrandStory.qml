pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.SignIn
import Tesmo.Ui

// The brand pane of the wide layout.
Rectangle {
    id: story

    clip: true
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#0A5F55" }
        GradientStop { position: 1.0; color: "#053E38" }
    }

    OutlineCircle {
        diameter: 430
        x: story.width - diameter * 0.58
        y: -diameter * 0.3
    }
    OutlineCircle {
        diameter: 390
        x: story.width - diameter * 0.72
        y: story.height - diameter * 0.42
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 56
        anchors.rightMargin: 56
        anchors.topMargin: 48
        anchors.bottomMargin: 44
        spacing: 0

        Row {
            spacing: 14
            Rectangle {
                width: 46
                height: 46
                radius: 13
                color: "#FFFFFF"
                Image {
                    anchors.centerIn: parent
                    width: 34
                    height: 34
                    source: "qrc:/Tesmo/Ui/logo.png"
                    // The compact brand's size: both share one decoded image.
                    sourceSize.width: 72
                    sourceSize.height: 72
                    smooth: true
                    Accessible.ignored: true
                }
            }
            TextLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: "Tesmo"
                color: "#FFFFFF"
                font.pixelSize: 26
                font.weight: Font.Bold
                font.letterSpacing: -0.4
                wrapMode: Text.NoWrap
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.0
            }
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 32 }

        TextLabel {
            text: "ONE NUMBER · EVERY MESSAGE"
            color: "#8FDCCB"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.letterSpacing: 3
            wrapMode: Text.NoWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
        }
        TextLabel {
            Layout.topMargin: 18
            Layout.fillWidth: true
            text: qsTr("让重要消息，\n准时找到你。")
            color: "#FFFFFF"
            font.pixelSize: 50
            font.weight: Font.Bold
            font.letterSpacing: -1.2
            lineHeightMode: Text.FixedHeight
            lineHeight: 62
        }
        TextLabel {
            Layout.topMargin: 20
            Layout.fillWidth: true
            Layout.maximumWidth: 430
            text: qsTr("一个Tesmo号，连接你使用的每个应用。实时接收、统一管理，不再错过真正重要的通知。")
            color: "#B8DCD4"
            font.pixelSize: 16
            lineHeightMode: Text.FixedHeight
            lineHeight: 27
        }
        Flow {
            Layout.topMargin: 30
            Layout.fillWidth: true
            spacing: 10
            FeaturePill { iconName: "bolt"; text: qsTr("实时送达") }
            FeaturePill { iconName: "notifications_active"; text: qsTr("系统通知") }
            FeaturePill { iconName: "lock"; text: qsTr("安全可靠") }
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 32 }

        TextLabel {
            text: "TESMO · 2026"
            color: "#5E9D91"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.letterSpacing: 3
            wrapMode: Text.NoWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
        }
    }
}
