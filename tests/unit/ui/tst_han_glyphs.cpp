#include "ui/han_glyphs.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QProcess>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <cstdio>

namespace {

// The test program doubles as a child run under another locale: with this
// variable set it prints the family of each glyph run of a sample text,
// before and after the call.
constexpr char childVariable[] = "TESMO_TEST_HAN_GLYPHS_CHILD";

QStringList runFamilies(const QString &text)
{
    QTextLayout layout(text, QGuiApplication::font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns())
        families << run.rawFont().familyName().toLower();
    return families;
}

int runChild(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString latin = runFamilies(QStringLiteral("Tesmo")).value(0);
    tesmo::preferSimplifiedChineseHan();
    std::printf("latin-before %s\nlatin-after %s\nhan %s\n", qPrintable(latin),
                qPrintable(runFamilies(QStringLiteral("Tesmo")).value(0)),
                qPrintable(runFamilies(QStringLiteral("例如：小")).value(0)));
    return 0;
}

} // namespace

class TestHanGlyphs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Han characters come from the Simplified Chinese font under the usual
    // locales; Latin text keeps the interface font the platform chose. (Under
    // a Japanese or Korean locale the interface font is itself a CJK font,
    // the user's choice, and draws the Han characters.)
    void simplifiedChineseWhateverTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8");
        QTest::newRow("en_US.UTF-8") << QStringLiteral("en_US.UTF-8");
        QTest::newRow("zh_CN.UTF-8") << QStringLiteral("zh_CN.UTF-8");
    }
    void simplifiedChineseWhateverTheLocale()
    {
        QFETCH(QString, locale);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        for (const char *name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"})
            env.insert(QString::fromLatin1(name), locale);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QMap<QString, QString> seen;
        for (const QString &line :
             QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            seen.insert(line.section(u' ', 0, 0), line.section(u' ', 1));
        QCOMPARE(seen.value(QStringLiteral("han")), QStringLiteral("noto sans cjk sc"));
        QCOMPARE(seen.value(QStringLiteral("latin-after")),
                 seen.value(QStringLiteral("latin-before")));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    QGuiApplication app(argc, argv);
    TestHanGlyphs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_han_glyphs.moc"
