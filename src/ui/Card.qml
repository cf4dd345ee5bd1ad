pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// White, flat, 1 px outline: cards are set off from the page by the outline
// alone, never by a shadow.
Rectangle {
    color: Theme.surface
    radius: Theme.cardRadius
    border.width: Theme.cardBorderWidth
    border.color: Theme.outline
}
