/*
 * Holds one access and refresh token pair with its renewal time in memory and mirrors it to the
 * credential store. load() builds the object from what is stored, first moving an older pair over
 * from the preferences. Later saves, retries and clears each take m_storeTurn, so their store
 * calls do not interleave. A new pair counts in memory before it is written; m_unsaved says the
 * store lags behind, and the retry timer or an availability change tries again. Code that touches
 * members after a store call tests a QPointer first, because the session may be destroyed while it
 * is suspended.
 */
#include "session/session.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace tesmo {

Session::Session(CredentialStore &store, PreferenceStore &preferences, const Clock &clock,
                 const Timers &timers, std::optional<QString> accessToken,
                 std::optional<QString> refreshToken, std::optional<QDateTime> lastRenewedAt,
                 QObject *parent)
    : QObject(parent), m_store(store), m_preferences(preferences), m_clock(clock),
      m_accessToken(std::move(accessToken)), m_refreshToken(std::move(refreshToken)),
      m_lastRenewedAt(std::move(lastRenewedAt)), m_retryTimer(timers.create(Qt::VeryCoarseTimer))
{
    // The keychain's own word is preferred; the timer covers a change it
    // does not tell (another kind of keychain).
    connect(&m_store, &CredentialStore::availabilityChanged, this, [this] {
        // A first look without the turn; retryUnsaved() tests the flag again once it holds the
        // turn, as a queued save or clear may have settled it by then.
        if (m_unsaved)
            retryUnsaved();
        Q_EMIT storeAvailabilityChanged();
    });
}

QCoro::Task<std::unique_ptr<Session>> Session::load(CredentialStore &store,
                                                    PreferenceStore &preferences,
                                                    const Clock &clock, const Timers &timers)
{
    auto accessToken = co_await store.read(accessTokenKey);
    auto refreshToken = co_await store.read(refreshTokenKey);
    auto renewedText = co_await store.read(lastRenewedAtKey);

    const auto legacyAccess = co_await preferences.read(accessTokenKey);
    const auto legacyRefresh = co_await preferences.read(refreshTokenKey);

    // One missing half is enough to replace both: a keychain holding only an access token gets the
    // whole older pair, so the result does not mix tokens of two pairs.
    if ((!accessToken || !refreshToken) && legacyAccess && legacyRefresh) {
        if (!renewedText)
            renewedText = co_await preferences.read(lastRenewedAtKey);
        co_await store.write(accessTokenKey, *legacyAccess);
        co_await store.write(refreshTokenKey, *legacyRefresh);
        if (renewedText)
            co_await store.write(lastRenewedAtKey, *renewedText);
        // Cleared only after the writes: if one of the token writes throws, the older pair is
        // still there for the next load to copy.
        co_await clearLegacySession(preferences);
        accessToken = legacyAccess;
        refreshToken = legacyRefresh;
    }

    std::optional<QDateTime> renewedAt;
    if (renewedText)
        renewedAt = parseTimestamp(*renewedText);
    co_return std::make_unique<Session>(store, preferences, clock, timers, accessToken,
                                        refreshToken, renewedAt);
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
    // Also the case for a stored time that could not be parsed.
    if (!m_lastRenewedAt)
        return true;
    const QDate today = m_clock.now().toLocalTime().date();
    const QDate renewed = m_lastRenewedAt->toLocalTime().date();
    // Calendar dates count, not hours: renewed at 23:59 local time, a session is due again one
    // minute later. A clock set back to an earlier day makes it due as well.
    return today != renewed;
}

QCoro::Task<bool> Session::canStore()
{
    co_return co_await m_store.canStore();
}

QCoro::Task<> Session::save(QString accessToken, QString refreshToken)
{
    co_await keep(std::move(accessToken), std::move(refreshToken), std::nullopt);
}

QCoro::Task<bool> Session::saveRefreshed(QString accessToken, QString refreshToken,
                                         QString replacing)
{
    co_return co_await keep(std::move(accessToken), std::move(refreshToken), std::move(replacing));
}

QCoro::Task<bool> Session::keep(QString accessToken, QString refreshToken,
                                std::optional<QString> replacing)
{
    QPointer<Session> self(this);
    // Read before waiting for the turn, so earlier store work does not shift the renewal time.
    const QDateTime now = m_clock.now().toUTC();
    {
        const FifoTurn::Guard turn = co_await m_storeTurn.take();
        if (!turn) // the session is gone
            co_return false;
        // Compared while holding the turn. If a refresh began with R1 and clear() ran first, the
        // member is now empty, differs from R1, and the late answer cannot undo the sign-out.
        if (replacing && m_refreshToken != replacing)
            co_return false;
        // The service has rotated the old pair already: this one is used
        // whether or not the keychain takes it.
        m_accessToken = std::move(accessToken);
        m_refreshToken = std::move(refreshToken);
        m_lastRenewedAt = now;
        m_unsaved = true;
        co_await writeUnsaved();
        if (!self)
            co_return false;
    }
    // Emitted once the turn is given up, and even when the write failed, since the pair in memory
    // has changed either way.
    Q_EMIT changed();
    co_return true;
}

// The caller must hold the turn. A StoreError ends here as a scheduled retry or a saveFailed(), so
// keep() still succeeds with an unwritten pair.
QCoro::Task<> Session::writeUnsaved()
{
    QPointer<Session> self(this);
    CredentialStore &store = m_store;
    PreferenceStore &preferences = m_preferences;
    // Copied into the coroutine frame because write() takes references, and the members may change
    // or vanish while it is suspended.
    const QString accessToken = m_accessToken.value_or(QString());
    const QString refreshToken = m_refreshToken.value_or(QString());
    const QString renewedText = m_lastRenewedAt ? formatTimestamp(*m_lastRenewedAt) : QString();
    // Names the stage to blame: a store that is not ready and a throwing write both leave it at
    // Keychain.
    std::optional<SaveFailure> failure = SaveFailure::Keychain;
    try {
        // A locked keychain is not asked: it could only answer with a prompt.
        const bool ready = co_await store.canStore();
        if (!self)
            co_return;
        if (ready) {
            co_await store.write(accessTokenKey, accessToken);
            if (!self)
                co_return;
            co_await store.write(refreshTokenKey, refreshToken);
            if (!self)
                co_return;
            co_await store.write(lastRenewedAtKey, renewedText);
            if (!self)
                co_return;
            // The keychain has everything by now, but a throw while clearing still leaves
            // m_unsaved set, so the next try repeats the three writes before clearing again.
            failure = SaveFailure::Preferences;
            co_await clearLegacySession(preferences);
            failure.reset();
        }
    } catch (const StoreError &) {
    }
    if (!self)
        co_return;
    m_unsaved = failure.has_value();
    if (failure) {
        unsavedWriteFailed(*failure);
        co_return;
    }
    m_failedWrites = 0;
    m_retryTimer->stop();
}

void Session::unsavedWriteFailed(SaveFailure failure)
{
    // The count stops one past the limit so that saveFailed() is emitted once per run of failures.
    // With a limit of 3, failures 1 and 2 start the timer, 3 stops it and emits, and later ones
    // stay quiet until a success or clear() resets the count.
    m_failedWrites = std::min(m_failedWrites + 1, lastingFailureWrites + 1);
    if (m_failedWrites < lastingFailureWrites) {
        m_retryTimer->start(unsavedRetryDelay, [this] { retryUnsaved(); });
        return;
    }
    m_retryTimer->stop();
    if (m_failedWrites == lastingFailureWrites)
        Q_EMIT saveFailed(failure);
}

QCoro::Task<> Session::retryUnsaved()
{
    const FifoTurn::Guard turn = co_await m_storeTurn.take();
    if (!turn || !m_unsaved)
        co_return;
    co_await writeUnsaved();
}

QCoro::Task<> Session::clear()
{
    QPointer<Session> self(this);
    {
        const FifoTurn::Guard turn = co_await m_storeTurn.take();
        if (!turn) // the session is gone
            co_return;
        CredentialStore &store = m_store;
        PreferenceStore &preferences = m_preferences;
        // The stores may go with the session (the program ending): each step
        // asks first whether there is still someone to do it for.
        co_await store.remove(accessTokenKey);
        if (!self)
            co_return;
        co_await store.remove(refreshTokenKey);
        if (!self)
            co_return;
        co_await store.remove(lastRenewedAtKey);
        if (!self)
            co_return;
        co_await clearLegacySession(preferences);
        if (!self)
            co_return;
        // Reached only when every removal succeeded; a throwing store ends clear() earlier, with
        // the pair still in memory and changed() not emitted.
        m_accessToken.reset();
        m_refreshToken.reset();
        m_lastRenewedAt.reset();
        // Whatever was waiting to be written is gone with the sign-in.
        m_unsaved = false;
        m_failedWrites = 0;
        m_retryTimer->stop();
    }
    Q_EMIT changed();
}

// Takes the store as an argument because load() needs it before a session exists.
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
    // Padding keeps the value of a short fraction: "5" becomes "500", while "123456" is cut to
    // "123", not rounded.
    if (const QString fraction = match.captured(2); !fraction.isEmpty())
        normalised += QLatin1Char('.') + (fraction + QStringLiteral("00")).left(3);
    // Without a zone this adds nothing, and Qt reads the text as local time.
    normalised += match.captured(3);
    QDateTime parsed = QDateTime::fromString(normalised, Qt::ISODateWithMs);
    // The pattern checks digits, not ranges, so a month 13 gets this far.
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace tesmo
