#pragma once

#include <QStringList>

#include <optional>

namespace tesmo {

// Answers --help and --version (and rejects unknown options) before the
// program starts; nullopt when it should run. Qt's own options are gone from
// the arguments by then.
std::optional<int> answerCommandLine(const QStringList &arguments);

} // namespace tesmo
