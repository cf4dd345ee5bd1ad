pragma Singleton
import QtQuick

QtObject {
    readonly property color primary: "#08766B"
}
