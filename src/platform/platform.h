#pragma once

#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/lifecycle.h"
#include "platform/link_receiver.h"
#include "platform/notifier.h"
#include "platform/preference_store.h"
#include "platform/timers.h"
#include "platform/tray.h"
#include "platform/url_opener.h"
#include "platform/wake_monitor.h"
#include "platform/window_manager.h"

namespace tesmo {

// Everything the host provides to the library's start-up. The host owns all of
// them for the whole run.
struct Platform
{
    CredentialStore &credentials;
    PreferenceStore &preferences;
    WindowManager &window;
    Tray &tray;
    Notifier &notifier;
    LinkReceiver &links;
    UrlOpener &opener;
    Clipboard &clipboard;
    Lifecycle &lifecycle;
    WakeMonitor &wake;
    // No defaults: a platform without them does not build.
    const Clock &clock;
    const Timers &timers;
};

} // namespace tesmo
