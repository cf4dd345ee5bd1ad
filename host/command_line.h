#pragma once

#include <QStringList>

#include <optional>

namespace tesmo {

// Answers --help and --version (and rejects unknown options) before the
// program starts; nullopt when it should run. Qt's own options are gone from
// the arguments by then.
std::optional<int> answerCommandLine(const QStringList &arguments);

// Whether the raw arguments ask only for help or the version: answered
// without a display, before the QApplication exists.
bool asksForInformation(int argc, char *argv[]);

// Whether the program should start in the tray, its window hidden.
bool startsInBackground(const QStringList &arguments);

} // namespace tesmo
