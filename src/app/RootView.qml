pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.App
import Tesmo.Ui

// The window's content: the page the root controller chose, on the page
// background.
Rectangle {
    id: root

    required property VarnelApp app

    // The view of each screen, given the page controller as `controller`.
    readonly property var views: ({
        [VarnelApp.SignIn]: "qrc:/Tesmo/SignIn/SignInPage.qml",
        [VarnelApp.Home]: "qrc:/Tesmo/Home/HomePage.qml",
        [VarnelApp.Consent]: "qrc:/Tesmo/Consent/ConsentPage.qml",
        [VarnelApp.QuickAccount]: "qrc:/Tesmo/QuickAccount/QuickAccountPage.qml"
    })

    anchors.fill: parent
    color: Theme.pageBackground
    Behavior on color { ColorAnimation { duration: Theme.animationDuration } }

    // Drawn only while the window is shown: a hidden window holds no view,
    // and showing it makes the page's view again from its controller.
    readonly property bool shown: root.Window.window ? root.Window.window.visible : false

    // Every new page object gets a view of its own, so that no view state
    // outlives its page.
    Repeater {
        model: root.app.page && root.shown ? [root.app.page] : []

        delegate: Loader {
            id: pageLoader

            required property QtObject modelData

            width: root.width
            height: root.height
            // The screen is read once: this view belongs to this one page.
            Component.onCompleted: {
                const view = root.views[root.app.screen]
                if (view)
                    setSource(view, { controller: pageLoader.modelData })
            }
        }
    }
}
