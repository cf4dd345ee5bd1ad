#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tesmo {

// Runs the program in another local zone for a while.
class LocalZone
{
public:
    explicit LocalZone(const QByteArray &zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ")), m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    bool m_wasSet;
    QByteArray m_saved;
};

} // namespace tesmo
