#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

struct xcb_connection_t;

namespace tesmo {

// The X11 system tray of the older kind: a window that owns the screen's
// tray selection. Asked without Qt's own tray, whose first look decides for
// the whole run which kind of tray it serves.
class XEmbedTray : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Off X11 there is no such tray: isPresent() is false and nothing comes.
    explicit XEmbedTray(QObject *parent = nullptr);
    ~XEmbedTray() override;

    bool isPresent() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // A tray took the selection (it tells the root window so).
    void appeared();

private:
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_selection = 0; // _NET_SYSTEM_TRAY_S<screen>
    std::uint32_t m_manager = 0;   // MANAGER
};

} // namespace tesmo
