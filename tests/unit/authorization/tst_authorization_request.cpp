#include "authorization/authorization_request.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using tesmo::AuthorizationRequest;

namespace {

// The defaults are what a plain link() must parse to, so a row states only what differs. The
// challenge method has no field because parsesLinks() compares it with the constant S256.
struct Fields
{
    QString clientId = QStringLiteral("app");
    QString redirect = QStringLiteral("clientapp://cb");
    QString state = QStringLiteral("xyz");
    QString challenge = QStringLiteral("abc123");
    QString mode = QStringLiteral("authorize");
    // No value means the request reports no user name at all, which differs from an empty one: the
    // row with "username=" expects an empty string here, not an absent value.
    std::optional<QString> username;
    std::optional<QString> email;
};

using Expected = std::optional<Fields>;

QString enc(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// As a value in query(): remove the parameter.
const QString none = QStringLiteral("\x01none");

// The query of a valid link with some parameters replaced, added (raw, already
// encoded text) or removed.
QString query(const QList<QPair<QString, QString>> &changes = {})
{
    // A list rather than a map, so that the parameters keep this order in the link.
    QList<QPair<QString, QString>> pairs = {
        {QStringLiteral("client_id"), QStringLiteral("app")},
        {QStringLiteral("redirect_uri"), enc(QStringLiteral("clientapp://cb"))},
        {QStringLiteral("state"), QStringLiteral("xyz")},
        {QStringLiteral("code_challenge"), QStringLiteral("abc123")},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    for (const auto &[name, value] : changes) {
        // A name already present is changed in place, so the result never holds a name twice; rows
        // that need a repeated parameter append it to the finished text. Changes apply in order,
        // so a later change to the same name wins over an earlier one.
        auto it = std::find_if(pairs.begin(), pairs.end(),
                               [&](const auto &pair) { return pair.first == name; });
        if (value == none) {
            // Removing a name that is not there does nothing.
            if (it != pairs.end())
                pairs.erase(it);
        } else if (it != pairs.end()) {
            it->second = value;
        } else {
            pairs.append({name, value});
        }
    }
    // Every pair is written with its =, so an empty value gives "state=". Rows that test a bare
    // name without = have to add it by hand.
    QStringList parts;
    for (const auto &[name, value] : pairs)
        parts << name + QLatin1Char('=') + value;
    return parts.join(QLatin1Char('&'));
}

QString link(const QList<QPair<QString, QString>> &changes = {})
{
    return QStringLiteral("tesmo://authorize?") + query(changes);
}

// The user name goes in raw, so a + or %20 in it reaches the parser as an encoded space; names
// outside ASCII need enc() first. Because more is applied after the two changes here, it can even
// replace mode, as the row with QUICK_CREATE does.
QString quickLink(const QString &username, const QList<QPair<QString, QString>> &more = {})
{
    QList<QPair<QString, QString>> changes = {
        {QStringLiteral("mode"), QStringLiteral("quick_create")},
        {QStringLiteral("username"), username}};
    changes += more;
    return link(changes);
}

// The expected counterpart of quickLink(). It takes the name as it should come out, already
// decoded and trimmed, not as it stands in the link.
Fields quick(const QString &username)
{
    Fields fields;
    fields.mode = QStringLiteral("quick_create");
    fields.username = username;
    return fields;
}

// Lets a row build its expected value in one expression. The callback may also replace the whole
// object, as the row with the trimmed quick-create e-mail does.
Fields with(std::function<void(Fields &)> change)
{
    Fields fields;
    change(fields);
    return fields;
}

} // namespace

// Needed so that Qt Test can store an Expected in a data column and fetch it again. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Expected)

class TestAuthorizationRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs slots by name: the one ending in _data fills a table, then the slot without
    // the suffix runs once per row. Renaming one without the other breaks the pair.
    void parsesLinks_data();
    void parsesLinks();
    void buildsErrorCallback_data();
    void buildsErrorCallback();
    void buildsJsonBodies_data();
    void buildsJsonBodies();
    void survivesGarbage_data();
    void survivesGarbage();
    void survivesRandomLinks();
};

// Each row is a complete link together with either the values it must parse to or rejected. Most
// rows break or bend a single rule, so a failing row name points at that rule.
void TestAuthorizationRequest::parsesLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<Expected>("expected");
    // An empty optional: tryParse() must return no request for the link.
    const Expected rejected;

    QTest::newRow("all rules met") << link() << Expected(Fields());

    // Scheme and host
    QTest::newRow("upper-case scheme and host")
        << QStringLiteral("TESMO://Authorize?") + query() << Expected(Fields());
    // Without // there is no authority, so the host is empty and "authorize" is merely the path.
    // The row with three slashes fails in the same way, with /authorize as its path.
    QTest::newRow("no slashes: authorize is the path")
        << QStringLiteral("tesmo:authorize?") + query() << rejected;
    QTest::newRow("path /") << QStringLiteral("tesmo://authorize/?") + query()
                            << Expected(Fields());
    // Only the scheme and host decide whether the link is addressed to this parser; the other URL
    // parts around the query must neither reject it nor change any value.
    QTest::newRow("path, port, user info and fragment ignored")
        << QStringLiteral("tesmo://u:p@authorize:8080/any/path?") + query() +
               QStringLiteral("#frag")
        << Expected(Fields());
    QTest::newRow("other scheme") << QStringLiteral("tesmox://authorize?") + query() << rejected;
    QTest::newRow("other host") << QStringLiteral("tesmo://authorise?") + query() << rejected;
    QTest::newRow("no host") << QStringLiteral("tesmo:///authorize?") + query() << rejected;
    QTest::newRow("https link") << QStringLiteral("https://authorize?") + query() << rejected;

    // Challenge method
    QTest::newRow("method absent")
        << link({{QStringLiteral("code_challenge_method"), none}}) << rejected;
    QTest::newRow("method plain") << link({{QStringLiteral("code_challenge_method"),
                                            QStringLiteral("plain")}})
                                  << rejected;
    QTest::newRow("method lower case")
        << link({{QStringLiteral("code_challenge_method"), QStringLiteral("s256")}}) << rejected;
    // The value decodes to "S256" plus a space. Unlike a user name or e-mail, it is compared as it
    // stands.
    QTest::newRow("method not trimmed")
        << link({{QStringLiteral("code_challenge_method"), QStringLiteral("S256%20")}}) << rejected;

    // Required values
    QTest::newRow("client_id absent") << link({{QStringLiteral("client_id"), none}}) << rejected;
    QTest::newRow("client_id empty")
        << link({{QStringLiteral("client_id"), QStringLiteral("")}}) << rejected;
    // A name without = counts as an empty value, so this fails like "client_id=". The regular
    // client_id is removed, as it would otherwise come later and win.
    QTest::newRow("client_id bare name") << QStringLiteral("tesmo://authorize?client_id&") +
                                                query({{QStringLiteral("client_id"), none}})
                                         << rejected;
    // A + must become a space before the escapes are decoded, or the %2B would turn into a space
    // as well. Here %20 and + give spaces, %2B gives +, %E4%BD%A0 gives 你 and %26 gives &, which
    // no longer separates parameters.
    QTest::newRow("client_id kept untrimmed, + is a space")
        << link({{QStringLiteral("client_id"), QStringLiteral("%20my+app%2B%E4%BD%A0%26")}})
        << Expected(with([](Fields &f) { f.clientId = QStringLiteral(" my app+你&"); }));
    QTest::newRow("state absent") << link({{QStringLiteral("state"), none}}) << rejected;
    QTest::newRow("state empty") << link({{QStringLiteral("state"), QStringLiteral("")}})
                                 << rejected;
    // The link holds state=first and then state=%20second; the later one wins, and its leading
    // space is kept.
    QTest::newRow("state given twice: last counts")
        << link({{QStringLiteral("state"), QStringLiteral("first")}}) +
               QStringLiteral("&state=%20second")
        << Expected(with([](Fields &f) { f.state = QStringLiteral(" second"); }));
    // The check for an empty value applies to the last occurrence: the valid xyz earlier in the
    // link does not rescue it.
    QTest::newRow("state emptied by a later repeat")
        << link() + QStringLiteral("&state=") << rejected;
    QTest::newRow("code_challenge absent")
        << link({{QStringLiteral("code_challenge"), none}}) << rejected;
    QTest::newRow("code_challenge empty")
        << link({{QStringLiteral("code_challenge"), QStringLiteral("")}}) << rejected;

    // Return address
    QTest::newRow("redirect_uri absent")
        << link({{QStringLiteral("redirect_uri"), none}}) << rejected;
    QTest::newRow("redirect_uri empty")
        << link({{QStringLiteral("redirect_uri"), QStringLiteral("")}}) << rejected;
    // An address without a scheme is refused, whether it starts with a path or, as in the next
    // row, with a host.
    QTest::newRow("redirect_uri relative path")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("/cb?x=1"))}}) << rejected;
    QTest::newRow("redirect_uri network-path reference")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("//host/cb"))}}) << rejected;
    // The bracket of the IPv6 host is never closed, so the address cannot be parsed.
    QTest::newRow("redirect_uri unparsable host")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("http://[::1/cb"))}})
        << rejected;
    QTest::newRow("redirect_uri with space in host")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("http://exa mple.com/"))}})
        << rejected;
    QTest::newRow("redirect_uri scheme without authority")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("clientapp:cb"))}})
        << Expected(with([](Fields &f) { f.redirect = QStringLiteral("clientapp:cb"); }));
    // Covers the normalising steps together: scheme and host go to lower case but the user name
    // keeps its case, port 443 is dropped for https, /a/./b/../c shrinks to /a/c, %7e and %41 are
    // decoded because ~ and A need no escape, and the remaining escapes get upper-case hex. %2b
    // stays escaped, since a bare + in a query would mean a space.
    QTest::newRow("redirect_uri normalised")
        << link({{QStringLiteral("redirect_uri"),
                  enc(QStringLiteral("HTTPS://User@Example.COM:443/a/./b/../c/%7e%e4%bd%a0?"
                                     "q=%7e%2b#Fr%41g"))}})
        << Expected(with([](Fields &f) {
               f.redirect = QStringLiteral("https://User@example.com/a/c/~%E4%BD%A0?q=~%2B#FrAg");
           }));
    // Port 80 is the default for http and goes away, but the empty path is not turned into /.
    QTest::newRow("redirect_uri http default port")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("http://Localhost:80"))}})
        << Expected(with([](Fields &f) { f.redirect = QStringLiteral("http://localhost"); }));
    // 443 is the default for https only, so under http it carries meaning and must stay.
    QTest::newRow("redirect_uri other port kept")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("http://h:443/cb"))}})
        << Expected(with([](Fields &f) { f.redirect = QStringLiteral("http://h:443/cb"); }));
    // Going up from the root stays at the root: /a/.. gives /, the second .. changes nothing, and
    // x/.. leads back to /.
    QTest::newRow("redirect_uri dot segments above the root")
        << link({{QStringLiteral("redirect_uri"),
                  enc(QStringLiteral("https://h:8443/a/../../x/.."))}})
        << Expected(with([](Fields &f) { f.redirect = QStringLiteral("https://h:8443/"); }));
    // The .. removes cb but leaves the slash after it, so a path that had no leading slash ends up
    // with one: /x/y.
    QTest::newRow("redirect_uri rootless path with dots")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("clientapp:cb/../x/./y"))}})
        << Expected(with([](Fields &f) { f.redirect = QStringLiteral("clientapp:/x/y"); }));
    // Removing /.. leaves //x, which directly after the scheme would read as host x. The /. in
    // front keeps it a path, so the text parses back to the same address.
    QTest::newRow("redirect_uri dots leave a double slash without authority")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("clientapp:/..//x"))}})
        << Expected(with([](Fields &f) { f.redirect = QStringLiteral("clientapp:/.//x"); }));
    QTest::newRow("redirect_uri whose query does not decode")
        << link({{QStringLiteral("redirect_uri"), enc(QStringLiteral("clientapp://cb?x=%FF"))}})
        << rejected;

    // Mode
    QTest::newRow("mode authorize")
        << link({{QStringLiteral("mode"), QStringLiteral("authorize")}}) << Expected(Fields());
    // The extra change replaces the quick_create that quickLink() put in, so the link carries a
    // single mode.
    QTest::newRow("mode in capitals")
        << quickLink(QStringLiteral("alice"),
                     {{QStringLiteral("mode"), QStringLiteral("QUICK_CREATE")}})
        << rejected;
    QTest::newRow("mode other") << link({{QStringLiteral("mode"), QStringLiteral("register")}})
                                << rejected;
    // An empty mode is not a missing one: leaving the parameter out gives authorize, as the first
    // row shows.
    QTest::newRow("mode empty") << link({{QStringLiteral("mode"), QStringLiteral("")}}) << rejected;

    // User name
    QTest::newRow("authorize: one-letter user name")
        << link({{QStringLiteral("username"), QStringLiteral("a")}})
        << Expected(with([](Fields &f) { f.username = QStringLiteral("a"); }));
    // The length and character rules for names apply to quick_create only. Here even an empty name
    // passes and is reported as present.
    QTest::newRow("authorize: empty user name kept as empty")
        << link({{QStringLiteral("username"), QStringLiteral("")}})
        << Expected(with([](Fields &f) { f.username = QStringLiteral(""); }));
    QTest::newRow("quick: no user name")
        << link({{QStringLiteral("mode"), QStringLiteral("quick_create")}}) << rejected;
    QTest::newRow("quick: 2 characters") << quickLink(QStringLiteral("ab")) << rejected;
    QTest::newRow("quick: 3 characters")
        << quickLink(QStringLiteral("abc")) << Expected(quick(QStringLiteral("abc")));
    // One letter and 31 digits make 32 characters, the longest name accepted; the row after next
    // adds an x to reach 33. The shortest accepted length is 3.
    const QString name32 = QStringLiteral("a") + QString(31, QLatin1Char('9'));
    QTest::newRow("quick: 32 characters") << quickLink(name32) << Expected(quick(name32));
    QTest::newRow("quick: 33 characters") << quickLink(name32 + QLatin1Char('x')) << rejected;
    // The characters . _ and - are allowed after the first position, which must be an ASCII letter
    // or digit.
    QTest::newRow("quick: inner . _ -")
        << quickLink(QStringLiteral("0a._-Z")) << Expected(quick(QStringLiteral("0a._-Z")));
    QTest::newRow("quick: starts with _") << quickLink(QStringLiteral("_alice")) << rejected;
    QTest::newRow("quick: starts with .") << quickLink(QStringLiteral(".alice")) << rejected;
    QTest::newRow("quick: starts with -") << quickLink(QStringLiteral("-alice")) << rejected;
    QTest::newRow("quick: starts with non-ASCII letter")
        << quickLink(enc(QStringLiteral("éalice"))) << rejected;
    // The character inside is an Arabic digit. A test by Unicode class, such as QChar::isDigit(),
    // would let it through.
    QTest::newRow("quick: non-ASCII digit inside")
        << quickLink(enc(QStringLiteral("ali٣ce"))) << rejected;
    QTest::newRow("quick: inner space") << quickLink(QStringLiteral("ali+ce")) << rejected;
    // Decodes to two spaces, alice, a space and a tab. Trimming comes before the rules on length
    // and first character.
    QTest::newRow("quick: surrounded by spaces")
        << quickLink(QStringLiteral("++alice%20%09")) << Expected(quick(QStringLiteral("alice")));
    // U+FEFF is a format character, not a space, so QString::trimmed() alone would leave it in
    // place and the name would be refused.
    QTest::newRow("quick: surrounded by Unicode spaces and BOM")
        << quickLink(enc(QStringLiteral("\uFEFF\u3000\u00A0alice\u2028\u205F\n")))
        << Expected(quick(QStringLiteral("alice")));
    // U+200B is a format character too, but it is not in the trimmed set, so it stays as the first
    // character and breaks the rule for it.
    QTest::newRow("quick: zero-width space is not trimmed")
        << quickLink(enc(QStringLiteral("\u200Balice"))) << rejected;

    // E-mail
    QTest::newRow("email white space only")
        << link({{QStringLiteral("email"), enc(QStringLiteral(" \t\u3000"))}})
        << Expected(Fields());
    // An e-mail that is empty after trimming counts as not given. This differs from the user name,
    // where authorize mode keeps an empty value.
    QTest::newRow("email bare name") << link() + QStringLiteral("&email") << Expected(Fields());
    QTest::newRow("email without @")
        << link({{QStringLiteral("email"), QStringLiteral("bob")}}) << rejected;
    QTest::newRow("quick: email without @")
        << quickLink(QStringLiteral("alice"), {{QStringLiteral("email"), QStringLiteral("bob")}})
        << rejected;
    // The only demand on a non-blank e-mail is that it contains an @, in either mode.
    QTest::newRow("email ending with @")
        << link({{QStringLiteral("email"), QStringLiteral("bob%40")}})
        << Expected(with([](Fields &f) { f.email = QStringLiteral("bob@"); }));
    QTest::newRow("quick: email trimmed")
        << quickLink(QStringLiteral("alice"),
                     {{QStringLiteral("email"), enc(QStringLiteral("\uFEFF bob@example.com "))}})
        << Expected(with([](Fields &f) {
               // Replaces the defaults entirely, so the e-mail has to be set afterwards.
               f = quick(QStringLiteral("alice"));
               f.email = QStringLiteral("bob@example.com");
           }));

    // Query decoding
    QTest::newRow("unknown parameters ignored")
        << link({{QStringLiteral("scope"), QStringLiteral("all")}}) << Expected(Fields());
    // Adds empty pairs and pairs without a name on both sides of a valid query. They are dropped
    // without affecting the other parameters.
    QTest::newRow("empty names and pairs skipped")
        << QStringLiteral("tesmo://authorize?&&=x&") + query() + QStringLiteral("&=")
        << Expected(Fields());
    // The query must be split at & and = before its escapes are decoded; the other way round, this
    // state would end at a.
    QTest::newRow("escaped & and = stay inside a value")
        << link({{QStringLiteral("state"), QStringLiteral("a%26b%3Dc")}})
        << Expected(with([](Fields &f) { f.state = QStringLiteral("a&b=c"); }));
    // Bad UTF-8 anywhere in the query refuses the whole link, even in a parameter that is
    // otherwise ignored, or in a name as in the next row.
    QTest::newRow("invalid UTF-8 in an ignored parameter")
        << link({{QStringLiteral("extra"), QStringLiteral("%FF")}}) << rejected;
    QTest::newRow("invalid UTF-8 in a name") << link() + QStringLiteral("&%C3=1") << rejected;
    // C0 AF is a two-byte spelling of /, which UTF-8 forbids because one byte is enough.
    QTest::newRow("overlong UTF-8")
        << link({{QStringLiteral("state"), QStringLiteral("%C0%AF")}}) << rejected;
    // ED A0 80 would decode to U+D800, half of a surrogate pair, which is not a character on its
    // own.
    QTest::newRow("encoded surrogate")
        << link({{QStringLiteral("state"), QStringLiteral("%ED%A0%80")}}) << rejected;
    // E4 announces three bytes but only two follow in all, as the value ends after BD.
    QTest::newRow("truncated UTF-8 sequence")
        << link({{QStringLiteral("state"), QStringLiteral("%E4%BD")}}) << rejected;
    // The four bytes are one code point, U+1F600, which takes two UTF-16 units in a QString.
    QTest::newRow("four-byte UTF-8")
        << link({{QStringLiteral("state"), QStringLiteral("%F0%9F%98%80")}})
        << Expected(with([](Fields &f) { f.state = QStringLiteral("\U0001F600"); }));
    QTest::newRow("no query") << QStringLiteral("tesmo://authorize") << rejected;
}

void TestAuthorizationRequest::parsesLinks()
{
    QFETCH(QString, link);
    QFETCH(Expected, expected);

    const auto request = AuthorizationRequest::tryParse(QUrl(link));
    // This has to come first, because everything after the return below reads through both
    // optionals. QCOMPARE leaves the function when it fails, so a mismatch never gets that far.
    QCOMPARE(request.has_value(), expected.has_value());
    if (!expected)
        return;
    QCOMPARE(request->clientId(), expected->clientId);
    QCOMPARE(request->redirectUriText(), expected->redirect);
    // The stored text and the QUrl must agree exactly; otherwise the address sent in a JSON body
    // could differ from the one used for the callback.
    QCOMPARE(request->redirectUri().toString(QUrl::FullyEncoded), expected->redirect);
    QCOMPARE(request->state(), expected->state);
    QCOMPARE(request->codeChallenge(), expected->challenge);
    QCOMPARE(request->codeChallengeMethod(), QStringLiteral("S256"));
    QCOMPARE(request->mode(), expected->mode);
    QCOMPARE(request->isQuickCreate(), expected->mode == QStringLiteral("quick_create"));
    // Compares the optionals themselves, so an absent name and an empty one count as different.
    QCOMPARE(request->username(), expected->username);
    QCOMPARE(request->email(), expected->email);

    // The normalised form is a fixed point: sending it back gives the same text.
    const auto again = AuthorizationRequest::tryParse(
        QUrl(QStringLiteral("tesmo://authorize?") +
             query({{QStringLiteral("redirect_uri"), enc(request->redirectUriText())}})));
    QVERIFY(again);
    // The second link uses defaults for all other parameters, so only the address can be compared.
    QCOMPARE(again->redirectUriText(), request->redirectUriText());
}

// The redirect and state columns hold plain text, which the test encodes into the link; callback
// is the exact encoded URL. Parameters already in the address keep their places, and error, then
// state, are appended unless the name exists already.
void TestAuthorizationRequest::buildsErrorCallback_data()
{
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("callback");

    QTest::newRow("parameters kept, state last")
        << "clientapp://cb?from=desktop"
        << "abc"
        << "clientapp://cb?from=desktop&error=access_denied&state=abc";
    // Only error is new here, so it goes to the end, while state keeps its first place with the
    // new value.
    QTest::newRow("state replaced in place") << "clientapp://cb?state=old&x=1"
                                             << "abc"
                                             << "clientapp://cb?state=abc&x=1&error=access_denied";
    QTest::newRow("error replaced in place") << "clientapp://cb?error=other&a=1"
                                             << "abc"
                                             << "clientapp://cb?error=access_denied&a=1&state=abc";
    QTest::newRow("no query") << "clientapp://cb"
                              << "abc"
                              << "clientapp://cb?error=access_denied&state=abc";
    // The empty query must not leave a stray & after the question mark.
    QTest::newRow("empty query") << "clientapp://cb?"
                                 << "abc"
                                 << "clientapp://cb?error=access_denied&state=abc";
    QTest::newRow("fragment kept after the query")
        << "clientapp://cb?x=1#frag"
        << "abc"
        << "clientapp://cb?x=1&error=access_denied&state=abc#frag";
    // The question mark after # belongs to the fragment. The address has no query, so one is
    // inserted before the #.
    QTest::newRow("fragment without query")
        << "https://app.example/cb/path#/route?a=b"
        << "abc"
        << "https://app.example/cb/path?error=access_denied&state=abc#/route?a=b";
    // The pairs a=1, b=2, a=3 collapse to a=3, b=2: the first a fixes the position and the last
    // one the value.
    QTest::newRow("repeated name: first place, last value")
        << "clientapp://cb?a=1&b=2&a=3"
        << "abc"
        << "clientapp://cb?a=3&b=2&error=access_denied&state=abc";
    QTest::newRow("empty value written as the bare name")
        << "clientapp://cb?flag&x="
        << "abc"
        << "clientapp://cb?flag&x&error=access_denied&state=abc";
    // The query is decoded and written anew, not copied: %7e becomes ~, both + and %20 become +,
    // and hex digits go to upper case. In the state, / and * are escaped while ~ - . _ stay as
    // they are.
    QTest::newRow("space as +, UTF-8 upper-case hex, unreserved kept")
        << "clientapp://cb?q=%7e+x%20y%e4%bd%a0"
        << "a b/é~-._*"
        << "clientapp://cb?q=~+x+y%E4%BD%A0&error=access_denied&state=a+b%2F%C3%A9~-._%2A";
    QTest::newRow("reserved and sub-delimiters escaped")
        << "clientapp://cb?r=%26%3D%2B%23"
        << "!'()$,;:@?"
        << "clientapp://cb?r=%26%3D%2B%23&error=access_denied&state=%21%27%28%29%24%2C%3B%3A%40%3F";
    QTest::newRow("scheme without authority") << "clientapp:cb?x=1"
                                              << "abc"
                                              << "clientapp:cb?x=1&error=access_denied&state=abc";
    QTest::newRow("normalised address")
        << "HTTP://App.Example:80/a/../cb?x=1"
        << "abc"
        << "http://app.example/cb?x=1&error=access_denied&state=abc";
    QTest::newRow("user info and port kept")
        << "https://u:p@h:8443/cb"
        << "abc"
        << "https://u:p@h:8443/cb?error=access_denied&state=abc";
}

void TestAuthorizationRequest::buildsErrorCallback()
{
    QFETCH(QString, redirect);
    QFETCH(QString, state);
    QFETCH(QString, callback);

    // Both values come as plain text and need enc(), since link() inserts its values raw.
    const auto request = AuthorizationRequest::tryParse(QUrl(link(
        {{QStringLiteral("redirect_uri"), enc(redirect)}, {QStringLiteral("state"), enc(state)}})));
    QVERIFY(request);
    const QUrl url = request->errorCallback();
    QVERIFY(url.isValid());
    QCOMPARE(url.toString(QUrl::FullyEncoded), callback);
    // Read back as a form, the state is the client's own value.
    QCOMPARE(
        QUrlQuery(url.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1String("%20")))
            .queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded),
        state);
}

// Every row runs both builders on the same link: json is the body from toJson(), quickAccountJson
// the one that adds the account data and password.
void TestAuthorizationRequest::buildsJsonBodies_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QJsonObject>("quickAccountJson");

    const QJsonObject base{
        {"client_id", "app"},         {"redirect_uri", "clientapp://cb"}, {"state", "xyz"},
        {"code_challenge", "abc123"}, {"code_challenge_method", "S256"},
    };
    // Works on its own copy, so base stays the same for the next row. An existing key is
    // overwritten, which the last row uses to replace redirect_uri.
    auto plus = [](QJsonObject object, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    };

    // The user name is trimmed but the password is passed on exactly, including its leading spaces
    // and the ideographic space at its end.
    QTest::newRow("quick account without e-mail: no email member")
        << quickLink(QStringLiteral("+alice+")) << QStringLiteral("  pa ss\u3000") << base
        << plus(base, {{"username", "alice"}, {"password", "  pa ss\u3000"}});
    QTest::newRow("quick account with blank e-mail: no email member")
        << quickLink(QStringLiteral("alice"), {{QStringLiteral("email"), QStringLiteral("+")}})
        << QStringLiteral("pw") << base << plus(base, {{"username", "alice"}, {"password", "pw"}});
    // An empty password is still written as a member, whereas a missing e-mail leaves its member
    // out.
    QTest::newRow("quick account with e-mail")
        << quickLink(QStringLiteral("alice"),
                     {{QStringLiteral("email"), QStringLiteral("+bob%40example.com")}})
        << QStringLiteral("") << base
        << plus(base, {{"username", "alice"}, {"email", "bob@example.com"}, {"password", ""}});
    const QString redirect = QStringLiteral("https://app.example/cb?x=1");
    // toJson() leaves out user name and e-mail even when the link has them. toQuickAccountJson()
    // includes them in authorize mode too, so it does not depend on the mode.
    QTest::newRow("authorize: normalised address, mode and e-mail left out")
        << link({{QStringLiteral("redirect_uri"),
                  enc(QStringLiteral("HTTPS://App.Example:443/./cb?x=1"))},
                 {QStringLiteral("email"), QStringLiteral("bob%40example.com")},
                 {QStringLiteral("username"), QStringLiteral("bob")}})
        << QStringLiteral("pw") << plus(base, {{"redirect_uri", redirect}})
        << plus(base, {{"redirect_uri", redirect},
                       {"username", "bob"},
                       {"email", "bob@example.com"},
                       {"password", "pw"}});
}

void TestAuthorizationRequest::buildsJsonBodies()
{
    QFETCH(QString, link);
    QFETCH(QString, password);
    QFETCH(QJsonObject, json);
    QFETCH(QJsonObject, quickAccountJson);

    const auto request = AuthorizationRequest::tryParse(QUrl(link));
    QVERIFY(request);
    QCOMPARE(request->toJson(), json);
    QCOMPARE(request->toQuickAccountJson(password), quickAccountJson);
}

// There is no column for an expected result: these rows may be accepted or refused, as long as
// parsing ends normally and accepted requests meet the checks in survivesGarbage().
void TestAuthorizationRequest::survivesGarbage_data()
{
    QTest::addColumn<QString>("link");

    // 1 << 20 is 1,048,576 characters, enough to expose work that grows with the square of the
    // length.
    const QString huge(1 << 20, QLatin1Char('a'));
    QTest::newRow("huge state") << link({{QStringLiteral("state"), huge}});
    QTest::newRow("huge redirect path") << link(
        {{QStringLiteral("redirect_uri"), QStringLiteral("clientapp%3A%2F%2Fcb%2F") + huge}});
    QString many = link();
    for (int i = 0; i < 100000; ++i)
        many += QStringLiteral("&state=") + QString::number(i);
    QTest::newRow("100000 repeats") << many;
    // The path is 50,000 times /.. after the host. Recursing once per segment, or rescanning the
    // path for each one, would show up here.
    QTest::newRow("deep dot segments")
        << link({{QStringLiteral("redirect_uri"),
                  QStringLiteral("http%3A%2F%2Fh") + QStringLiteral("%2F..").repeated(50000)}});
    // This row and the next three hold a % that is not followed by two hex digits. QUrl repairs
    // such text in its default mode but refuses it in strict mode, and the test uses both.
    QTest::newRow("lone %") << link() + QStringLiteral("&%");
    QTest::newRow("short escape") << link() + QStringLiteral("&x=%4");
    QTest::newRow("bad hex") << link() + QStringLiteral("&x=%G0");
    QTest::newRow("double %") << link() + QStringLiteral("&x=%%41");
    QTest::newRow("escaped NUL") << link({{QStringLiteral("state"), QStringLiteral("%00")}});
    QTest::newRow("only separators") << QStringLiteral("tesmo://authorize?&&&===&&");
    QTest::newRow("empty") << QString();
    // Half a surrogate pair has no UTF-8 form, so it cannot be encoded like ordinary text.
    QTest::newRow("lone surrogate in text")
        << link({{QStringLiteral("state"), QString(QChar(0xD800))}});
}

void TestAuthorizationRequest::survivesGarbage()
{
    QFETCH(QString, link);
    // The first QUrl is parsed tolerantly. The strict one may be invalid or empty, and tryParse()
    // has to cope with that as well.
    for (const QUrl &url : {QUrl(link), QUrl(link, QUrl::StrictMode)}) {
        if (const auto request = AuthorizationRequest::tryParse(url)) {
            QVERIFY(!request->clientId().isEmpty());
            QVERIFY(request->errorCallback().isValid());
            // The result is dropped; the call only has to return.
            request->toQuickAccountJson(QStringLiteral("pw"));
        }
    }
}

void TestAuthorizationRequest::survivesRandomLinks()
{
    // Fixed seed: a failure must be reproducible.
    QRandomGenerator random(20250314);
    // Purely random bytes would seldom form a parameter. These pieces hold real names, separators
    // and escapes, so the mix reaches the decoding, address and mode rules.
    const QList<QByteArray> pieces = {"client_id=",
                                      "redirect_uri=",
                                      "state=",
                                      "code_challenge=",
                                      "code_challenge_method=S256",
                                      "mode=quick_create",
                                      "username=",
                                      "email=",
                                      "&",
                                      "=",
                                      "%",
                                      "+",
                                      "%E4%BD%A0",
                                      "%FF",
                                      "http%3A%2F%2F",
                                      "%2F..",
                                      "#",
                                      "?",
                                      "@",
                                      " "};
    // Counts accepted URLs, not rounds: each round tries two, so it can reach 40,000.
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        // Starts from a complete valid query, so the random tail can only add parameters or
        // override earlier ones. Without this, hardly any link would be accepted and the checks
        // below would rarely run.
        QByteArray bytes = "tesmo://authorize?" + query().toLatin1() + '&';
        // The upper bound is exclusive, so 1 to 11 items are added, each with an even chance of
        // being a known piece or a single random byte.
        const int count = random.bounded(1, 12);
        for (int i = 0; i < count; ++i) {
            if (random.bounded(2))
                bytes += pieces[random.bounded(pieces.size())];
            else
                bytes += char(random.bounded(256));
        }
        // The two routes differ for bytes that are not UTF-8: fromUtf8() puts U+FFFD in their
        // place before QUrl sees them, while fromEncoded() gets the original bytes.
        for (const QUrl &url : {QUrl(QString::fromUtf8(bytes)), QUrl::fromEncoded(bytes)}) {
            const auto request = AuthorizationRequest::tryParse(url);
            if (!request)
                continue;
            ++accepted;
            QVERIFY(!request->clientId().isEmpty());
            QVERIFY(!request->state().isEmpty());
            QVERIFY(!request->codeChallenge().isEmpty());
            QVERIFY(!request->redirectUri().scheme().isEmpty());
            // An e-mail is optional, but one that is present must have passed the @ rule.
            QVERIFY(!request->email() || request->email()->contains(QLatin1Char('@')));
            const QUrl callback = request->errorCallback();
            QVERIFY2(callback.isValid(), qPrintable(callback.errorString()));
            QVERIFY(
                callback.query(QUrl::FullyEncoded).contains(QStringLiteral("error=access_denied")));
            // Also serialises the body, so that odd characters in accepted values go through the
            // JSON writer.
            QJsonDocument(request->toQuickAccountJson(QStringLiteral("pw"))).toJson();
        }
    }
    QVERIFY(accepted > 0); // the generator must reach the accepting paths too
}

// Runs the tests under QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAuthorizationRequest)
#include "tst_authorization_request.moc"
