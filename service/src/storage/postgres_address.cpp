#include "storage/postgres_address.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace tesmo::service {

std::optional<PostgresAddress> readPostgresAddress(const QUrl &url, QString *error)
{
    const QUrlQuery query(url);
    QStringList options;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        static const QStringList passed = {
            QStringLiteral("sslmode"),         QStringLiteral("sslrootcert"),
            QStringLiteral("sslcert"),         QStringLiteral("sslkey"),
            QStringLiteral("connect_timeout"), QStringLiteral("application_name")};
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
        if (key == QLatin1String("schema"))
            continue;
        if (!passed.contains(key) || !plain.match(value).hasMatch()) {
            *error = QStringLiteral("unsupported database option %1").arg(key);
            return std::nullopt;
        }
        options << key + u'=' + value;
    }
    // Opening again after a loss runs on the event loop: it must not wait
    // for an unreachable host for ever.
    if (!query.hasQueryItem(QStringLiteral("connect_timeout")))
        options << QStringLiteral("connect_timeout=5");
    // The schema name becomes part of SQL text and of the channel name.
    static const QRegularExpression identifier(QStringLiteral("^[a-z_][a-z0-9_]{0,40}$"));
    const QString schema = query.queryItemValue(QStringLiteral("schema"));
    if (!schema.isEmpty() && !identifier.match(schema).hasMatch()) {
        *error = QStringLiteral("the schema name takes lower-case letters, digits and _");
        return std::nullopt;
    }
    if (!schema.isEmpty())
        options << QStringLiteral("options=-csearch_path=") + schema;

    PostgresAddress address;
    address.host = url.host();
    address.port = url.port();
    address.userName = url.userName();
    address.password = url.password();
    address.databaseName = url.path().mid(1);
    address.connectOptions = options.join(u';');
    address.schema = schema;
    return address;
}

} // namespace tesmo::service
