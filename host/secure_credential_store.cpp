#include "host/secure_credential_store.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

#include <dlfcn.h>

namespace tesmo {

namespace {

// A job may finish from inside start() or later; the deferred start lets the
// wait below be in place first. The job is deleted from the event loop because
// the coroutine resumes inside the job's own signal delivery.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename Job> std::unique_ptr<Job, DeleteLater> makeJob(const QString &key)
{
    std::unique_ptr<Job, DeleteLater> job(new Job(SecureCredentialStore::serviceName));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// libsecret keeps one connection to the Secret Service per process, with a
// session opened on the daemon of that moment. Once the keyring daemon was
// restarted, every call fails ("The session does not exist") until that
// connection is dropped; QtKeychain offers no way to, so libsecret is asked
// directly (it is loaded already when QtKeychain has used it).
void forgetStaleSecretServiceConnection()
{
    static bool stale = false;
    static QDBusServiceWatcher *watcher = [] {
        auto *created = new QDBusServiceWatcher(
            QStringLiteral("org.freedesktop.secrets"), QDBusConnection::sessionBus(),
            QDBusServiceWatcher::WatchForOwnerChange, QCoreApplication::instance());
        QObject::connect(created, &QDBusServiceWatcher::serviceOwnerChanged, created,
                         [](const QString &, const QString &before, const QString &) {
                             stale = stale || !before.isEmpty();
                         });
        return created;
    }();
    Q_UNUSED(watcher);
    if (!stale)
        return;
    stale = false;
    qCDebug(lcKeychain) << "the keyring daemon changed: reconnecting";
    void *library = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return;
    using Disconnect = void (*)();
    if (auto disconnect =
            reinterpret_cast<Disconnect>(::dlsym(library, "secret_service_disconnect")))
        disconnect();
    ::dlclose(library);
}

QCoro::Task<> run(QKeychain::Job *job)
{
    forgetStaleSecretServiceConnection();
    QTimer::singleShot(0, job, &QKeychain::Job::start);
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    qCDebug(lcKeychain) << "job failed:" << job.error();
    throw StoreError(job.errorString().toStdString());
}

// QtKeychain answers "not found" when no keychain service exists at all; that
// must not pass for "nothing stored", or the user would sign in and lose the
// tokens at once. A service counts when it runs or the bus can start it.
QCoro::Task<bool> keychainServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    static const QStringList services = {QStringLiteral("org.freedesktop.secrets"),
                                         QStringLiteral("org.kde.kwalletd6"),
                                         QStringLiteral("org.kde.kwalletd5")};
    const QDBusPendingCall runningCall = bus.interface()->asyncCall(QStringLiteral("ListNames"));
    const QDBusMessage running = co_await qCoro(runningCall).waitForFinished();
    const QDBusPendingCall activatableCall =
        bus.interface()->asyncCall(QStringLiteral("ListActivatableNames"));
    const QDBusMessage activatable = co_await qCoro(activatableCall).waitForFinished();
    const QStringList names = running.arguments().value(0).toStringList() +
                              activatable.arguments().value(0).toStringList();
    for (const QString &service : services) {
        if (names.contains(service))
            co_return true;
    }
    co_return false;
}

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString secretsInterface = QStringLiteral("org.freedesktop.Secret.Service");

enum class DefaultKeyring
{
    // The Secret Service has no default collection: a write creates one.
    Absent,
    Locked,
    Unlocked,
    // The service did not answer the question (or is another kind).
    Unknown
};

// A locked keyring hides its items: the lookup finds nothing (after a prompt,
// if one could be shown and was dismissed). That is no answer either.
QCoro::Task<DefaultKeyring> defaultKeyring()
{
    // A call on a bus that is not there is never answered.
    if (!QDBusConnection::sessionBus().isConnected())
        co_return DefaultKeyring::Unknown;
    QDBusMessage alias = QDBusMessage::createMethodCall(secretsName, secretsPath, secretsInterface,
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusPendingCall aliasCall = QDBusConnection::sessionBus().asyncCall(alias);
    const QDBusMessage collection = co_await qCoro(aliasCall).waitForFinished();
    const QString path = collection.arguments().value(0).value<QDBusObjectPath>().path();
    if (collection.type() != QDBusMessage::ReplyMessage || path.isEmpty())
        co_return DefaultKeyring::Unknown;
    if (path == u'/')
        co_return DefaultKeyring::Absent;
    QDBusMessage get = QDBusMessage::createMethodCall(
        secretsName, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusPendingCall getCall = QDBusConnection::sessionBus().asyncCall(get);
    const QDBusMessage locked = co_await qCoro(getCall).waitForFinished();
    if (locked.type() != QDBusMessage::ReplyMessage)
        co_return DefaultKeyring::Unknown;
    co_return locked.arguments().value(0).value<QDBusVariant>().variant().toBool()
        ? DefaultKeyring::Locked
        : DefaultKeyring::Unlocked;
}

QCoro::Task<bool> defaultKeyringLocked()
{
    co_return co_await defaultKeyring() == DefaultKeyring::Locked;
}

QCoro::Task<bool> nameHasOwner(const QString &name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    const QDBusPendingCall call = bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), name);
    const QDBusMessage reply = co_await qCoro(call).waitForFinished();
    co_return reply.type() == QDBusMessage::ReplyMessage &&reply.arguments().value(0).toBool();
}

} // namespace

SecureCredentialStore::SecureCredentialStore(QObject *parent) : CredentialStore(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto *watcher =
        new QDBusServiceWatcher(secretsName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &SecureCredentialStore::keyringChanged);
    // gnome-keyring tells a lock or an unlock as a changed collection.
    for (const QString &signal :
         {QStringLiteral("CollectionChanged"), QStringLiteral("CollectionCreated")})
        bus.connect(secretsName, secretsPath, secretsInterface, signal, this,
                    SLOT(keyringChanged()));
}

void SecureCredentialStore::keyringChanged()
{
    qCDebug(lcKeychain) << "the keyring may have changed";
    m_creationRefused = false;
    Q_EMIT availabilityChanged();
}

QCoro::Task<bool> SecureCredentialStore::canStore()
{
    QPointer<SecureCredentialStore> self(this);
    if (co_await nameHasOwner(secretsName)) {
        const DefaultKeyring keyring = co_await defaultKeyring();
        if (!self)
            co_return false;
        // Without a default collection, libsecret's write asks the Secret
        // Service to create it (the service may prompt for its password).
        // Once that failed, asking again would only prompt again: wait for
        // the keyring to change.
        co_return keyring == DefaultKeyring::Unlocked ||
            (keyring == DefaultKeyring::Absent && !m_creationRefused);
    }
    for (const QString &wallet :
         {QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5")}) {
        if (co_await nameHasOwner(wallet))
            co_return true;
    }
    co_return false;
}

QCoro::Task<> SecureCredentialStore::confirmAbsent()
{
    // Once seen, the service is taken as there: start-up reads three keys.
    if (!m_serviceSeen) {
        const bool reachable = co_await keychainServiceReachable();
        m_serviceSeen = reachable;
    }
    if (!m_serviceSeen)
        throw StoreError("No system keyring (Secret Service) is reachable on the session bus");
    const bool locked = co_await defaultKeyringLocked();
    if (locked) {
        qCDebug(lcKeychain) << "nothing found in a locked keyring";
        throw StoreError("The system keyring is locked");
    }
}

QCoro::Task<std::optional<QString>> SecureCredentialStore::read(const QString &key)
{
    const auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) {
        co_await confirmAbsent();
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> SecureCredentialStore::write(const QString &key, const QString &value)
{
    QPointer<SecureCredentialStore> self(this);
    const auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError)
        co_return;
    // Still no default collection: creating it was refused (the prompt
    // dismissed, or no prompt could be shown).
    const DefaultKeyring keyring = co_await defaultKeyring();
    if (self && keyring == DefaultKeyring::Absent)
        m_creationRefused = true;
    fail(*job);
}

QCoro::Task<> SecureCredentialStore::remove(const QString &key)
{
    // A locked keyring answers a delete as done, deleting nothing.
    const bool locked = co_await defaultKeyringLocked();
    if (locked)
        throw StoreError("The system keyring is locked");
    const auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    co_await run(job.get());
    // Deleting what is not there leaves the store as asked, unless it may
    // only be out of sight.
    if (job->error() == QKeychain::EntryNotFound)
        co_await confirmAbsent();
    else if (job->error() != QKeychain::NoError)
        fail(*job);
}

} // namespace tesmo
