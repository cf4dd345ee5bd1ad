pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// The product logo on a pale rounded square of `size`.
Rectangle {
    id: logo

    property real size: 42

    implicitWidth: size
    implicitHeight: size
    radius: 0.3 * size
    color: Theme.logoBackground
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        anchors.margins: Math.round(logo.size * 0.12)
        source: "qrc:/Tesmo/Ui/logo.png"
        sourceSize.width: 2 * logo.size
        sourceSize.height: 2 * logo.size
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }
}
