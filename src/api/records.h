#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

namespace tesmo {

// One page of the message list; items are message records as the service sent them.
struct MessagePage
{
    QList<QJsonObject> items;
    int page = 1;
    int total = 0;
    int allTotal = 0;
    int unreadTotal = 0;
};

struct QuickAccountResult
{
    QUrl redirectTo;
    QString account;
    bool created = false;
};

// One event of the realtime stream.
struct MessageEvent
{
    QString type;
    QJsonObject data;
};

} // namespace tesmo
