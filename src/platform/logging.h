#pragma once

#include <QLoggingCategory>

// One category per layer, for whoever diagnoses a problem. All are silent
// unless switched on (QT_LOGGING_RULES="tesmo.*=true"): the program writes
// no log of its own. Never a token, password, code, account number or
// message text in a line.
Q_DECLARE_LOGGING_CATEGORY(lcApi)
Q_DECLARE_LOGGING_CATEGORY(lcStream)
Q_DECLARE_LOGGING_CATEGORY(lcInbox)
Q_DECLARE_LOGGING_CATEGORY(lcKeychain)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
