pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// The account number on a diagonal accent gradient, with its copy button.
Item {
    id: card

    required property string account

    signal copyRequested()

    implicitHeight: 220

    SoftShadow {
        anchors.fill: parent
        radius: 22
        blur: 14
        offsetY: 6
        color: Theme.cardShadow
    }
    // Dark to light accent, top left to bottom right, in the rounded shape.
    Canvas {
        id: fill
        anchors.fill: parent
        readonly property color from: Theme.contentOnPrimaryContainer
        readonly property color to: Theme.primary
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const gradient = ctx.createLinearGradient(0, 0, width, height)
            gradient.addColorStop(0, from)
            gradient.addColorStop(1, to)
            ctx.fillStyle = gradient
            ctx.beginPath()
            ctx.roundedRect(0, 0, width, height, 22, 22)
            ctx.fill()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }
    // The watermark stays inside the rounded shape, so nothing needs clipping.
    Image {
        objectName: "watermark"
        x: parent.width - width - 16
        y: 14
        width: 120
        height: 120
        source: "qrc:/Tesmo/Ui/logo.png"
        sourceSize.width: 240
        sourceSize.height: 240
        fillMode: Image.PreserveAspectFit
        opacity: 0.1
        Accessible.ignored: true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 26
        anchors.rightMargin: 18
        spacing: 6

        RowLayout {
            spacing: 8
            Icon {
                name: "verified_user"
                size: 20
                color: Theme.contentOnAccent
            }
            TextLabel {
                text: qsTr("你的专属Tesmo号")
                font.pixelSize: 14
                font.weight: Font.Medium
                color: Theme.contentOnAccentMuted
            }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextLabel {
                objectName: "account"
                Layout.fillWidth: true
                text: card.account
                font.pixelSize: 30
                font.weight: Font.Bold
                font.letterSpacing: 3.2
                color: Theme.contentOnAccent
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 18
            }
            IconButton {
                objectName: "copyButton"
                iconName: "content_copy"
                iconColor: Theme.contentOnAccent
                focusRingColor: Theme.contentOnAccent
                toolTip: qsTr("复制Tesmo号")
                onClicked: card.copyRequested()
            }
        }
        TextLabel {
            Layout.fillWidth: true
            text: qsTr("分享给应用，用它接收你的专属通知")
            font.pixelSize: 13
            color: Theme.contentOnAccentFaint
        }
    }
}
