#include "platform/logging.h"

// Critical is the floor: the program never writes at that level, so nothing
// shows until a rule enables a category.
Q_LOGGING_CATEGORY(lcApi, "tesmo.api", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcStream, "tesmo.stream", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcInbox, "tesmo.inbox", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcKeychain, "tesmo.keychain", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcShell, "tesmo.shell", QtCriticalMsg)
