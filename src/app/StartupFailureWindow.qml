pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Tesmo.App
import Tesmo.Ui

// Shown instead of the main window when start-up cannot complete. Its only
// way out ends the program.
Window {
    id: window

    required property bool keyringFailed

    signal quitRequested()

    title: qsTr("Tesmo 无法启动")
    flags: Qt.Dialog
    color: Theme.pageBackground
    width: view.implicitWidth
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    onClosing: window.quitRequested()

    StartupFailureView {
        id: view
        anchors.fill: parent
        keyringFailed: window.keyringFailed
        onQuitRequested: window.quitRequested()
    }
}
