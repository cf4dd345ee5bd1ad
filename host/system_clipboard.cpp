/*
 * Puts text on the desktop clipboard through Qt.
 */
#include "host/system_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tesmo {

void SystemClipboard::setText(const QString &text)
{
    // This mode leaves X11's separate mouse selection as it is.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

} // namespace tesmo
