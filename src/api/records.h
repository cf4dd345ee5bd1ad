#pragma once

#include "api/message.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tesmo {

// One page of the message list, in the service's order.
struct MessagePage
{
    QList<Message> items;
    int page = 1;
    int total = 0;
    int allTotal = 0;
    int unreadTotal = 0;
};

// A client application that asks the user for a sign-in.
struct ClientApplication
{
    std::optional<QString> name; // none when the service names none
    QString description;         // empty when the service gives none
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
