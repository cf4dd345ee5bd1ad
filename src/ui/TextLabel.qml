pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// Text in one role of the type scale, read by screen readers. Plain text by
// default: outside text must never be taken for rich text. Han words stay
// whole across lines; what is read aloud is the text as written.
Text {
    id: label

    property TextStyle textStyle: Theme.bodyMedium

    font.pixelSize: textStyle.size
    font.weight: textStyle.weight
    font.letterSpacing: textStyle.letterSpacing
    color: textStyle.color
    lineHeightMode: textStyle.lineHeight > 0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: textStyle.lineHeight > 0 ? textStyle.lineHeight : 1.0
    textFormat: Text.PlainText
    wrapMode: Text.Wrap

    readonly property HanWordKeeper wordKeeper: HanWordKeeper { target: label }

    Accessible.role: Accessible.StaticText
    Accessible.name: wordKeeper.plainText
}
