pragma ComponentBehavior: Bound
import QtQuick
import Tesmo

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
    Row {
        id: row
        anchors.fill: parent
        anchors.topMargin: 1
        onChildrenChanged: row.layoutItems()
        onWidthChanged: row.layoutItems()
        function layoutItems() {
            const n = row.children.length
            for (let i = 0; i < n; ++i) {
                row.children[i].width = row.width / n
                row.children[i].height = row.height
            }
        }
    }
}
