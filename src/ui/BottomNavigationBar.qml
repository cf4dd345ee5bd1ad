pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tesmo.Ui

// The narrow layout's bottom bar: white, 68 high, a hairline on top; its
// children (BottomNavigationItems) share the width equally.
Rectangle {
    id: bar

    default property alias items: row.data

    implicitHeight: Theme.navigationBarHeight
    color: Theme.surface
    Accessible.role: Accessible.PageTabList

    Divider {
        anchors.top: parent.top
        width: parent.width
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0
    }
}
