#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace tesmo {

// Links addressed to the program (its own launch argument, or forwarded by a
// second launch). Links that arrive before anyone listens are kept and handed
// to the first subscriber; empty or unparsable texts are dropped.
class LinkReceiver : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Called by the host for every link text it receives.
    void deliver(const QString &text);

    // One subscriber at a time; returns false when one is already set.
    bool subscribe(std::function<void(const QUrl &)> handler);
    void unsubscribe();

private:
    std::function<void(const QUrl &)> m_handler;
    QList<QUrl> m_kept;
    bool m_subscribedOnce = false;
};

} // namespace tesmo
