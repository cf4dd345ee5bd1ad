/*
 * Finds out whether an XEmbed tray is running and notices when one arrives, over the xcb
 * connection that Qt already has. The constructor looks up the atoms, asks for structure events on
 * the root window and installs the object as a native event filter, which turns a tray's
 * announcement into appeared(). isPresent() keeps no state and asks the X server on each call.
 */
#include "host/xembed_tray.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tesmo {

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name)
{
    // The 0 makes the server create a missing atom, so the names can be compared even before a
    // tray has used them. xcb allocates replies with malloc, hence std::free.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

XEmbedTray::XEmbedTray(QObject *parent) : QObject(parent)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_connection = x11->connection();
    // The iterator starts at screen 0, the one that the S0 in the selection's name refers to.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    if (!screen)
        return;
    m_root = screen->root;
    m_selection = atom(m_connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_S0"));
    m_manager = atom(m_connection, QByteArrayLiteral("MANAGER"));

    // A tray that comes announces itself to the root window's structure
    // listeners; ours is added to whatever this client already hears there.
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(m_connection,
                                        xcb_get_window_attributes(m_connection, m_root), nullptr),
        &std::free);
    // Without the old mask no filter is installed: isPresent() can still ask the server, but
    // appeared() is not emitted.
    if (!attributes)
        return;
    // The request replaces this client's whole mask for the window, so leaving out the old bits
    // would cut off root events that Qt selected.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    qGuiApp->installNativeEventFilter(this);
}

XEmbedTray::~XEmbedTray()
{
    // Qt ignores the removal of a filter that was not installed, as after an early return in the
    // constructor.
    if (m_connection && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool XEmbedTray::isPresent() const
{
    if (!m_connection || m_selection == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(m_connection,
                                      xcb_get_selection_owner(m_connection, m_selection), nullptr),
        &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

bool XEmbedTray::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != QByteArrayLiteral("xcb_generic_event_t"))
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client with SendEvent, so it is masked off before
    // comparing.
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    // In a MANAGER message the second data word names the selection that was taken. The queued
    // call lets this filter return before the receivers of appeared() run.
    if (client->type == m_manager && client->format == 32 && client->data.data32[1] == m_selection)
        QMetaObject::invokeMethod(this, &XEmbedTray::appeared, Qt::QueuedConnection);
    // False leaves the event to Qt as well.
    return false;
}

} // namespace tesmo
