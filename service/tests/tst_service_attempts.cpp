// Guessing is limited per account and per client address, and sign-ins being
// hashed do not hold up the event streams.
#include "common/form_codec.h"
#include "routes/attempt_limiter.h"
#include "service_fixture.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace tesmo;
using namespace tesmo::service;
using namespace tesmo::service::testing;

namespace {

// Both the registered redirect URI and the one sent in requests, so that guesses fail on the
// password or the code and not on the address.
const QString redirect = QStringLiteral("clientapp://cb");
const QString tooMany = QStringLiteral("尝试次数过多，请稍后再试");
// The limit and the window of 900 seconds have to agree with what the service uses: the tests
// below count exact failures and compare exact waiting times against them.
constexpr int limit = 10;
constexpr qint64 window = 15 * 60;

// One request on a connection of its own from a chosen loopback address, so
// that one test can be several clients.
class RawExchange
{
public:
    RawExchange(quint16 port, const QString &from, const QString &path, const QByteArray &body,
                const QByteArray &contentType = "application/json")
    {
        if (!m_socket.bind(QHostAddress(from)))
            qFatal("cannot bind to %s", qPrintable(from));
        QObject::connect(&m_socket, &QTcpSocket::readyRead,
                         [this] { m_answer += m_socket.readAll(); });
        // The arguments are captured by value because the connection is made after the constructor
        // has returned, when the references may no longer be valid. "Connection: close" makes the
        // service hang up after its answer, which done() takes as the end.
        QObject::connect(&m_socket, &QTcpSocket::connected, [=, this] {
            m_socket.write("POST " + path.toUtf8() +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: " +
                           contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\n\r\n" + body);
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool done() const
    {
        // The socket is also unconnected before it starts and after a failed connection, so the
        // state alone is not enough; there must be an answer too.
        return m_socket.state() == QAbstractSocket::UnconnectedState && !m_answer.isEmpty();
    }
    bool wait()
    {
        // Keeps the event loop running while it waits, so that the service in this thread can
        // work. It gives up after 30 seconds and returns false.
        return QTest::qWaitFor([this] { return done(); }, 30000);
    }

    // In "HTTP/1.1 401 ..." the version and the space take 9 characters, and the three digits
    // follow. An empty answer gives 0.
    int status() const { return m_answer.mid(9, 3).toInt(); }
    QByteArray header(const QByteArray &name) const
    {
        // Only the part before the blank line is searched, so a body cannot pass for a header.
        // Lines are split at "\n"; trimmed() takes off the "\r" left at the end and the space
        // after the colon.
        const QByteArray head = m_answer.left(m_answer.indexOf("\r\n\r\n"));
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    QJsonObject json() const
    {
        // The 4 steps over the blank line's "\r\n\r\n". A body that is not a JSON object gives an
        // empty one.
        return QJsonDocument::fromJson(m_answer.mid(m_answer.indexOf("\r\n\r\n") + 4)).object();
    }

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
};

struct Answer
{
    int status = 0;
    // In seconds, from the Retry-After header; 0 when the answer has none.
    qint64 retryAfter = 0;
    QJsonObject json;
};

// Sends one request and waits for the whole answer, so calls made one after another reach the
// service in that order. Silence ends the program, since no later comparison would mean anything.
Answer post(ServiceFixture &f, const QString &from, const QString &path, const QByteArray &body,
            const QByteArray &contentType = "application/json")
{
    RawExchange exchange(f.port(), from, path, body, contentType);
    if (!exchange.wait())
        qFatal("no answer to %s from %s", qPrintable(path), qPrintable(from));
    return {exchange.status(), exchange.header("Retry-After").toLongLong(), exchange.json()};
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray loginBody(const QString &login, const QString &password)
{
    return json({{QStringLiteral("login"), login}, {QStringLiteral("password"), password}});
}

// Reads the service's own error form, {"error": {"message": ...}}. The token route answers in
// another form, for which this gives an empty string.
QString message(const QJsonObject &body)
{
    return body.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}

// Full-cost sign-ins, four rounds of what the workers take at once: as many
// workers as a small machine has, so that a machine of many cores does not
// hash them all before an event has had its turn.
constexpr int hashingWorkers = 2;
// With 2 workers this makes 8 sign-ins, of which at most 2 are hashed at a time.
constexpr int slowLogins = 4 * hashingWorkers;

} // namespace

// Each test that talks to the service starts a new one, so failures counted in one test do not
// reach the next.
class ServiceAttemptsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each guessing route: a refusal counts against the address; past the
    // limit the route answers 429 in its own error form until the window ends.
    void eachRouteCountsItsFailures_data()
    {
        QTest::addColumn<QString>("route");
        // The status of an attempt that fails while the address is still within its limit.
        QTest::addColumn<int>("failure");
        QTest::newRow("login, unknown account") << QStringLiteral("login") << 401;
        QTest::newRow("registration, taken e-mail") << QStringLiteral("register") << 409;
        QTest::newRow("quick-account, wrong password") << QStringLiteral("quick-account") << 401;
        QTest::newRow("token, unknown code") << QStringLiteral("token") << 400;
    }

    void eachRouteCountsItsFailures()
    {
        QFETCH(QString, route);
        QFETCH(int, failure);
        ServiceFixture f;
        const auto app = f.addApplication({redirect});
        // Serves both the setup and the guesses: "password-1" creates the account, and
        // "password-2" for the same number is then a wrong password.
        auto quick = [&](int i, const QString &password) {
            return json({{QStringLiteral("client_id"), app.clientId},
                         {QStringLiteral("redirect_uri"), redirect},
                         {QStringLiteral("state"), QStringLiteral("s")},
                         {QStringLiteral("code_challenge"), QString(43, u'A')},
                         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                         {QStringLiteral("username"), QStringLiteral("user%1").arg(i)},
                         {QStringLiteral("password"), password}});
        };
        // Every attempt names another account, so that only the address adds up.
        constexpr int attempts = 2 * limit + 2;
        for (int i = 0; i < attempts; ++i) {
            if (route == QLatin1String("register"))
                f.registerUser(QStringLiteral("taken%1@example.org").arg(i));
            if (route == QLatin1String("quick-account"))
                QCOMPARE(post(f, QStringLiteral("127.0.0.9"),
                              QStringLiteral("/oauth/v1/quick-account"),
                              quick(i, QStringLiteral("password-1")))
                             .status,
                         201);
        }

        // Runs on across all addresses, so no account is tried twice and the limit per account
        // stays out of play.
        int next = 0;
        auto failing = [&](const QString &from) {
            const int i = next++;
            if (route == QLatin1String("login"))
                return post(f, from, QStringLiteral("/api/v1/auth/login"),
                            loginBody(QStringLiteral("nobody%1@example.org").arg(i),
                                      QStringLiteral("password-1")));
            // The address is sent with TAKEN in capitals while it was registered in lower case, so
            // the expected 409 also shows that letter case does not make an e-mail new.
            if (route == QLatin1String("register"))
                return post(
                    f, from, QStringLiteral("/api/v1/auth/register"),
                    json({{QStringLiteral("email"), QStringLiteral("TAKEN%1@example.org").arg(i)},
                          {QStringLiteral("password"), QStringLiteral("password-1")}}));
            if (route == QLatin1String("quick-account"))
                return post(f, from, QStringLiteral("/oauth/v1/quick-account"),
                            quick(i, QStringLiteral("password-2")));
            // The guess is complete and its verifier has 43 characters, the shortest RFC 7636
            // allows, so what is wrong with it is the code. No account is named, so the number is
            // not used.
            return post(f, from, QStringLiteral("/oauth/v1/token"),
                        form_codec::encode(
                            {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("code"), QStringLiteral("guess")},
                             {QStringLiteral("redirect_uri"), redirect},
                             {QStringLiteral("client_id"), app.clientId},
                             {QStringLiteral("code_verifier"), QString(43, u'v')}})
                            .toLatin1(),
                        "application/x-www-form-urlencoded");
        };

        const QString attacker = QStringLiteral("127.0.0.2");
        // Exactly the limit: the tenth failure still gets its ordinary status, and only the
        // eleventh attempt is held back.
        for (int i = 0; i < limit; ++i)
            QCOMPARE(failing(attacker).status, failure);
        // The clock moves only when the test moves it, so all ten failures have the same time. A
        // minute later, 900 - 60 = 840 seconds of their window are left.
        f.advance(60);
        const Answer refused = failing(attacker);
        QCOMPARE(refused.status, 429);
        // The oldest failure frees the next attempt.
        QCOMPARE(refused.retryAfter, window - 60);
        // The token endpoint answers in the OAuth form, where "error" is a plain code and the text
        // stands in "error_description"; the other routes nest the message in an object.
        if (route == QLatin1String("token")) {
            QCOMPARE(refused.json.value(QStringLiteral("error")).toString(),
                     QStringLiteral("temporarily_unavailable"));
            QCOMPARE(refused.json.value(QStringLiteral("error_description")).toString(), tooMany);
        } else {
            QCOMPARE(message(refused.json), tooMany);
        }
        // Another address is not held back.
        QCOMPARE(failing(QStringLiteral("127.0.0.3")).status, failure);

        // Once the window has passed, the address has its whole allowance again:
        // refusals for too many attempts did not count.
        f.advance(window - 60);
        // 60 + 840 = 900 seconds have passed, so a failure exactly one window old no longer
        // counts. Had the 429 above been counted, at 60 seconds, it would still be in the window
        // and the tenth attempt here would be refused.
        for (int i = 0; i < limit; ++i)
            QCOMPARE(failing(attacker).status, failure);
        QCOMPARE(failing(attacker).status, 429);
    }

    void anAccountIsLimitedFromEveryAddress()
    {
        ServiceFixture f;
        f.registerUser(QStringLiteral("ann@example.org"));
        f.registerUser(QStringLiteral("bob@example.org"));
        // Each wrong password below comes from an address of its own, with "from" as the last
        // number, so no address gets near the limit and a 429 can only be due to the account.
        auto login = [&](int from, const QString &who, const QString &password) {
            return post(f, QStringLiteral("127.0.1.%1").arg(from),
                        QStringLiteral("/api/v1/auth/login"), loginBody(who, password));
        };
        const QString ann = QStringLiteral("ann@example.org");
        const QString right = QStringLiteral("password-1");

        // A success forgets the account's earlier failures.
        for (int i = 0; i < limit - 1; ++i)
            QCOMPARE(login(i, ann, QStringLiteral("wrong")).status, 401);
        // Nine failures came before. If they were kept, the first wrong password after this would
        // be the tenth and the second would get 429; instead ten more are answered 401.
        QCOMPARE(login(100, ann, right).status, 200);
        for (int i = 0; i < limit; ++i)
            QCOMPARE(login(20 + i, ann, QStringLiteral("wrong")).status, 401);

        // Ten failures from ten addresses: the account waits, whoever asks,
        // the right password included; the letter case changes nothing.
        const Answer locked = login(50, QStringLiteral("ANN@example.org"), right);
        QCOMPARE(locked.status, 429);
        QVERIFY(locked.retryAfter > 0 && locked.retryAfter <= window);
        QCOMPARE(message(locked.json), tooMany);
        // Another account, from an address that just guessed, is not held back.
        QCOMPARE(login(29, QStringLiteral("bob@example.org"), right).status, 200);

        // The failures are now exactly one window old and have lapsed. The refused sign-in with
        // the right password did not prolong the wait.
        f.advance(window);
        QCOMPARE(login(50, ann, right).status, 200);
    }

    // Many guesses at once are hashed side by side; past the limit their
    // outcome is not told.
    void simultaneousGuessesStopAtTheLimit()
    {
        ServiceFixture f;
        f.registerUser(QStringLiteral("ann@example.org"));
        std::vector<std::unique_ptr<RawExchange>> guesses;
        // All 30 exchanges are created before any is waited for, so they are under way together.
        // Each has its own address, which leaves the account's limit as the only one they can
        // reach.
        for (int i = 0; i < 3 * limit; ++i)
            guesses.push_back(std::make_unique<RawExchange>(
                f.port(), QStringLiteral("127.0.2.%1").arg(i), QStringLiteral("/api/v1/auth/login"),
                loginBody(QStringLiteral("ann@example.org"), QStringLiteral("guess-%1").arg(i))));
        int refused = 0;
        for (auto &guess : guesses) {
            QVERIFY(guess->wait());
            QVERIFY2(guess->status() == 401 || guess->status() == 429,
                     QByteArray::number(guess->status()));
            // Counts the guesses that were told the password is wrong; the comparison adds 1 or 0.
            refused += guess->status() == 401;
        }
        // Exactly 10 of the 30 learn that their guess was wrong, and the other 20 get 429. A limit
        // checked only before hashing could let more through, as many guesses start before the
        // first failure is recorded.
        QCOMPARE(refused, limit);
    }

    void eventsFlowWhileSignInsAreHashed()
    {
        // Fast hashing is off here so that a sign-in takes real time, and the workers are limited
        // to two so that a queue forms.
        ServiceFixture f(QStringLiteral(":memory:"), 15, false, hashingWorkers);
        const Tokens ann = f.registerUser(QStringLiteral("ann@example.org"));
        const auto app = f.addApplication({redirect});
        std::unique_ptr<EventReader> stream(f.openStream(ann.access));
        // The stream has to be open before the sign-ins start, or its own opening could be what
        // waits for them.
        QCOMPARE(stream->waitForStatus(), 200);

        std::vector<std::unique_ptr<RawExchange>> logins;
        for (int i = 0; i < slowLogins; ++i)
            logins.push_back(std::make_unique<RawExchange>(
                f.port(), QStringLiteral("127.0.3.%1").arg(i), QStringLiteral("/api/v1/auth/login"),
                loginBody(QStringLiteral("ann@example.org"), QStringLiteral("password-1"))));
        // Counts the sign-ins already answered in full. It is asked again after the event to see
        // how many were still open.
        auto finished = [&] {
            return int(std::count_if(logins.begin(), logins.end(),
                                     [](const auto &login) { return login->done(); }));
        };
        // All of them taken in: hashed, waiting for a worker, or answered.
        QVERIFY(QTest::qWaitFor(
            [&] { return f.server().pendingHashes() + finished() == slowLogins; }, 30000));

        // Sent only once all 8 sign-ins have reached the service, so the event really competes
        // with them.
        const auto sent = f.notify(app.sendingKey, ann.account, QStringLiteral("在登录时"));
        QCOMPARE(sent.status, 201);
        QVERIFY(stream->waitForEvents(1));
        // At least one sign-in has to be unanswered when the event arrives; otherwise the test
        // could not tell a prompt event from one held back until the hashing was over.
        QVERIFY2(finished() < slowLogins, "the event waited for every sign-in");

        // The event must not cost any sign-in its answer: all of them still succeed.
        for (auto &login : logins) {
            QVERIFY(login->wait());
            QCOMPARE(login->status(), 200);
        }
    }

    void clientGoneWhileHashingIsHarmless()
    {
        // Full-cost hashing keeps the job pending long enough for the wait below to see it and for
        // the client to leave in the middle.
        ServiceFixture f(QStringLiteral(":memory:"), 15, false);
        f.registerUser(QStringLiteral("ann@example.org"));
        {
            // Lives only in this block: its destructor closes the connection while the hash is
            // still being worked on.
            RawExchange gone(f.port(), QStringLiteral("127.0.0.4"),
                             QStringLiteral("/api/v1/auth/login"),
                             loginBody(QStringLiteral("ann@example.org"), QStringLiteral("wrong")));
            QVERIFY(QTest::qWaitFor([&] { return f.server().pendingHashes() == 1; }, 30000));
        }
        // The count has to return to 0 although nobody is left to take the answer; a job that was
        // never finished off would make this wait run out.
        QVERIFY(QTest::qWaitFor([&] { return f.server().pendingHashes() == 0; }, 30000));
        // The service still answers.
        QCOMPARE(post(f, QStringLiteral("127.0.0.4"), QStringLiteral("/api/v1/auth/login"),
                      loginBody(QStringLiteral("ann@example.org"), QStringLiteral("password-1")))
                     .status,
                 200);
    }

    void limiterForgetsExpiredEntries()
    {
        // Tried on its own, without a service; the time is handed in with each call, so the test
        // needs no waiting.
        AttemptLimiter limiter(limit, std::chrono::seconds(window));
        QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 5000; ++i)
            limiter.recordFailure({QStringLiteral("login:%1").arg(i)}, now);
        // One failure is far below the limit of 10, so there is no waiting time to report.
        QVERIFY(!limiter.retryAfter({QStringLiteral("login:1")}, now));
        // All 5000 entries are now exactly one window old. Recording a single new failure has to
        // clear them out, which leaves 1 tracked key and keeps memory from growing with every name
        // ever tried.
        now = now.addSecs(window);
        limiter.recordFailure({QStringLiteral("login:new")}, now);
        QVERIFY(!limiter.retryAfter({QStringLiteral("login:new")}, now));
        QCOMPARE(limiter.trackedKeys(), 1);
    }
};

TESMO_SERVICE_TEST_MAIN(ServiceAttemptsTest)
#include "tst_service_attempts.moc"
