#pragma once

#include "clock.h"
#include "credential_store.h"
#include "lifecycle.h"
#include "link_receiver.h"
#include "notifier.h"
#include "preference_store.h"
#include "timers.h"
#include "tray.h"
#include "url_opener.h"
#include "wake_monitor.h"
#include "window_manager.h"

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
    const Clock &clock = Clock::system();
    const Timers &timers = Timers::system();
};

} // namespace tesmo
