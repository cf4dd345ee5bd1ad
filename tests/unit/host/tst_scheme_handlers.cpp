#include "host/desktop_url_opener.h"
#include "host/scheme_handlers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmo;

namespace {

// A config folder and two applications folders (user's first), filled with
// "relative path → content" files.
struct Folders
{
    QTemporaryDir root;
    QString config() const { return root.filePath(QStringLiteral("config")); }
    QString userApplications() const { return root.filePath(QStringLiteral("user")); }
    QString systemApplications() const { return root.filePath(QStringLiteral("system")); }

    void write(const QString &path, const QByteArray &content)
    {
        const QString full = root.filePath(path);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(full));
        file.write(content);
    }
    SchemeHandlers handlers() const
    {
        return SchemeHandlers({config()}, {userApplications(), systemApplications()});
    }
};

const QByteArray handlerEntry = "[Desktop Entry]\nType=Application\nName=Shop\nExec=shop %u\n"
                                "MimeType=text/plain;x-scheme-handler/shop;\n";

} // namespace

class TestSchemeHandlers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lookup_data();
    void lookup();
    void webAddressesGoToTheBrowser_data();
    void webAddressesGoToTheBrowser();
};

void TestSchemeHandlers::lookup_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<QByteArray>>("contents");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("registered");

    QTest::newRow("nothing installed")
        << QStringList{} << QList<QByteArray>{} << QStringLiteral("shop") << false;
    QTest::newRow("an entry declares the scheme")
        << QStringList{"system/shop.desktop"} << QList<QByteArray>{handlerEntry}
        << QStringLiteral("shop") << true;
    QTest::newRow("letter case of the scheme")
        << QStringList{"system/shop.desktop"} << QList<QByteArray>{handlerEntry}
        << QStringLiteral("SHOP") << true;
    QTest::newRow("another scheme")
        << QStringList{"system/shop.desktop"} << QList<QByteArray>{handlerEntry}
        << QStringLiteral("shopx") << false;
    QTest::newRow("empty scheme") << QStringList{"system/shop.desktop"}
                                  << QList<QByteArray>{handlerEntry} << QString() << false;
    QTest::newRow("hidden entry") << QStringList{"system/shop.desktop"}
                                  << QList<QByteArray>{handlerEntry + "Hidden=true\n"}
                                  << QStringLiteral("shop") << false;
    QTest::newRow("hidden by the user's copy")
        << QStringList{"system/shop.desktop", "user/shop.desktop"}
        << QList<QByteArray>{handlerEntry, "[Desktop Entry]\nHidden=true\n"}
        << QStringLiteral("shop") << false;
    QTest::newRow("entry in a vendor folder")
        << QStringList{"system/vendor/shop.desktop"} << QList<QByteArray>{handlerEntry}
        << QStringLiteral("shop") << true;
    QTest::newRow("default application named in mimeapps.list")
        << QStringList{"config/mimeapps.list", "user/vendor/opener.desktop"}
        << QList<
               QByteArray>{"[Default Applications]\nx-scheme-handler/shop=vendor-opener.desktop\n",
                           "[Desktop Entry]\nType=Application\nExec=opener %u\n"}
        << QStringLiteral("shop") << true;
    QTest::newRow("added association")
        << QStringList{"user/mimeapps.list", "user/opener.desktop"}
        << QList<QByteArray>{"[Added Associations]\nx-scheme-handler/shop=opener."
                             "desktop;\n",
                             "[Desktop Entry]\nType=Application\nExec=opener\n"}
        << QStringLiteral("shop") << true;
    QTest::newRow("default that is not installed")
        << QStringList{"config/mimeapps.list"}
        << QList<QByteArray>{"[Default Applications]\nx-scheme-handler/shop=gone.desktop\n"}
        << QStringLiteral("shop") << false;
    QTest::newRow("association removed by the user")
        << QStringList{"config/mimeapps.list", "system/shop.desktop"}
        << QList<QByteArray>{"[Removed Associations]\nx-scheme-handler/shop=shop.desktop;\n",
                             handlerEntry}
        << QStringLiteral("shop") << false;
    QTest::newRow("entry without a command")
        << QStringList{"system/shop.desktop"}
        << QList<QByteArray>{"[Desktop Entry]\nType=Application\nMimeType=x-scheme-handler/shop;\n"}
        << QStringLiteral("shop") << false;
}

void TestSchemeHandlers::lookup()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(QString, scheme);
    QFETCH(bool, registered);
    Folders folders;
    for (qsizetype i = 0; i < paths.size(); ++i)
        folders.write(paths.at(i), contents.at(i));
    QCOMPARE(folders.handlers().isRegistered(scheme), registered);

    const DesktopUrlOpener opener(folders.handlers());
    QCOMPARE(opener.hasHandler(QUrl(scheme + QStringLiteral("://cb?code=1"))),
             registered && !scheme.isEmpty());
}

void TestSchemeHandlers::webAddressesGoToTheBrowser_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QByteArray>("browserVariable");
    QTest::addColumn<bool>("systemBrowser");
    QTest::addColumn<bool>("opens");
    QTest::newRow("no browser at all") << false << QByteArray() << false << false;
    QTest::newRow("browser in the MIME database") << true << QByteArray() << false << true;
    QTest::newRow("$BROWSER") << false << QByteArray("lynx") << false << true;
    QTest::newRow("x-www-browser") << false << QByteArray() << true << true;
}

void TestSchemeHandlers::webAddressesGoToTheBrowser()
{
    QFETCH(bool, registered);
    QFETCH(QByteArray, browserVariable);
    QFETCH(bool, systemBrowser);
    QFETCH(bool, opens);
    Folders folders;
    if (registered) {
        folders.write(QStringLiteral("system/browser.desktop"),
                      "[Desktop Entry]\nExec=browser %u\n"
                      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    }
    // Only this test's folder on the search path.
    const QString bin = folders.root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    if (systemBrowser) {
        QFile program(bin + QStringLiteral("/x-www-browser"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", bin.toLocal8Bit());
    qputenv("BROWSER", browserVariable);
    const DesktopUrlOpener opener(folders.handlers());
    const bool https = opener.hasHandler(QUrl(QStringLiteral("https://shop.example/cb?code=1")));
    const bool http = opener.hasHandler(QUrl(QStringLiteral("HTTP://127.0.0.1:8788/callback")));
    qputenv("PATH", path);
    qputenv("BROWSER", browser);
    QCOMPARE(https, opens);
    QCOMPARE(http, opens);
    QVERIFY(!opener.hasHandler(QUrl(QStringLiteral("/relative/path"))));
    QVERIFY(!opener.hasHandler(QUrl()));
}

QTEST_GUILESS_MAIN(TestSchemeHandlers)
#include "tst_scheme_handlers.moc"
