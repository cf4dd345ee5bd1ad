pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

Rectangle {
    property bool vertical: false

    implicitWidth: vertical ? Theme.dividerThickness : 0
    implicitHeight: vertical ? 0 : Theme.dividerThickness
    color: Theme.outline
    Accessible.ignored: true
}
