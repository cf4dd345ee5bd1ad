import QtQuick

Rectangle {
    color: Theme.primary
}
