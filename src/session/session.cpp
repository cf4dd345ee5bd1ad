#include "session.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tesmo {

Session::Session(CredentialStore &store, PreferenceStore &preferences,
                 std::optional<QString> accessToken, std::optional<QString> refreshToken,
                 std::optional<QDateTime> lastRenewedAt, const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_preferences(preferences), m_clock(clock),
      m_accessToken(std::move(accessToken)), m_refreshToken(std::move(refreshToken)),
      m_lastRenewedAt(std::move(lastRenewedAt))
{}

QCoro::Task<std::unique_ptr<Session>>
Session::load(CredentialStore &store, PreferenceStore &preferences, const Clock &clock)
{
    auto accessToken = co_await store.read(accessTokenKey);
    auto refreshToken = co_await store.read(refreshTokenKey);
    auto renewedText = co_await store.read(lastRenewedAtKey);

    const auto legacyAccess = co_await preferences.read(accessTokenKey);
    const auto legacyRefresh = co_await preferences.read(refreshTokenKey);

    if ((!accessToken || !refreshToken) && legacyAccess && legacyRefresh) {
        if (!renewedText)
            renewedText = co_await preferences.read(lastRenewedAtKey);
        co_await store.write(accessTokenKey, *legacyAccess);
        co_await store.write(refreshTokenKey, *legacyRefresh);
        if (renewedText)
            co_await store.write(lastRenewedAtKey, *renewedText);
        co_await clearLegacySession(preferences);
        accessToken = legacyAccess;
        refreshToken = legacyRefresh;
    }

    std::optional<QDateTime> renewedAt;
    if (renewedText)
        renewedAt = parseTimestamp(*renewedText);
    co_return std::make_unique<Session>(store, preferences, accessToken, refreshToken, renewedAt,
                                        clock);
}

bool Session::isSignedIn() const
{
    return m_accessToken && !m_accessToken->isEmpty() && m_refreshToken &&
           !m_refreshToken->isEmpty();
}

bool Session::needsDailyRenewal() const
{
    if (!isSignedIn())
        return false;
    if (!m_lastRenewedAt)
        return true;
    const QDate today = m_clock.now().toLocalTime().date();
    const QDate renewed = m_lastRenewedAt->toLocalTime().date();
    return today != renewed;
}

QCoro::Task<> Session::save(QString accessToken, QString refreshToken)
{
    const QDateTime now = m_clock.now().toUTC();
    co_await m_store.write(accessTokenKey, accessToken);
    co_await m_store.write(refreshTokenKey, refreshToken);
    const QString renewedText = formatTimestamp(now);
    co_await m_store.write(lastRenewedAtKey, renewedText);
    co_await clearLegacySession(m_preferences);
    m_accessToken = std::move(accessToken);
    m_refreshToken = std::move(refreshToken);
    m_lastRenewedAt = now;
    Q_EMIT changed();
}

QCoro::Task<> Session::clear()
{
    co_await m_store.remove(accessTokenKey);
    co_await m_store.remove(refreshTokenKey);
    co_await m_store.remove(lastRenewedAtKey);
    co_await clearLegacySession(m_preferences);
    m_accessToken.reset();
    m_refreshToken.reset();
    m_lastRenewedAt.reset();
    Q_EMIT changed();
}

QCoro::Task<> Session::clearLegacySession(PreferenceStore &preferences)
{
    co_await preferences.remove(accessTokenKey);
    co_await preferences.remove(refreshTokenKey);
    co_await preferences.remove(lastRenewedAtKey);
}

QString Session::formatTimestamp(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> Session::parseTimestamp(const QString &text)
{
    // Qt reads at most milliseconds; older versions wrote microseconds, so the
    // fraction is cut to three digits before parsing.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:[.,](\d+))?(Z|[+-]\d{2}:?\d{2})?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QString normalised = match.captured(1);
    if (const QString fraction = match.captured(2); !fraction.isEmpty())
        normalised += QLatin1Char('.') + (fraction + QStringLiteral("00")).left(3);
    normalised += match.captured(3);
    QDateTime parsed = QDateTime::fromString(normalised, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace tesmo
