#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tesmo {

// The plain key-value store where older versions kept the session. Only read for
// migration and cleared; the program never writes tokens there.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;
};

} // namespace tesmo
