/*
 * Tests the pair of functions that control line breaks in Chinese text: keepHanWordsWhole()
 * inserts word joiners, and plainText() takes them and other invisible characters out again. The
 * joiner table fixes the exact output, the column test lets QTextLayout break the result at many
 * widths, and the last table covers what is dropped and what stays. lines() itself strips its
 * result with plainText(), so the column test depends on both functions.
 */
#include "ui/han_line_breaks.h"

#include <QFont>
#include <QGuiApplication>
#include <QTest>
#include <QTextLayout>

using namespace tesmo;

namespace {

// Tables write the word joiner as "|".
QString joined(QString text)
{
    // A sample must not contain a real "|", since it would turn into a joiner too.
    return text.replace(QLatin1Char('|'), QChar(u'\u2060'));
}

// The lines `text` breaks into at `width` pixels, joiners dropped.
QStringList lines(const QString &text, qreal width)
{
    QFont font;
    font.setPixelSize(14);
    QTextLayout layout(text, font);
    QTextOption option;
    // This mode breaks inside a word when the piece between two allowed breaks is wider than the
    // line, so joining too much text together would split words in narrow columns.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // The width must be set before the next createLine(), because it decides where the next line
    // starts. An invalid line means the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(width);
    layout.endLayout();
    QStringList result;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The positions count the joiners, so the line is cut from the joined text first and
        // stripped afterwards.
        result << plainText(text.mid(line.textStart(), line.textLength())).trimmed();
    }
    return result;
}

} // namespace

class HanLineBreaksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void joiners_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        // The joiners inside 永久 and 删除 keep each word whole. The one between 久 and 删 ties the last
        // word to the one before it.
        QTest::newRow("words of two")
            << QStringLiteral("永久删除") << QStringLiteral("永|久|删|除");
        // Lines may break between 粘贴, 到该, 应用 and 中继续。 only. The full stop needs no joiner, as line
        // breaking already keeps it with the character before it.
        QTest::newRow("last word keeps company") << QStringLiteral("粘贴到该应用中继续。")
                                                 << QStringLiteral("粘|贴到|该应|用中|继|续。");
        // 账 and 号 count as two words here, so the tie reaches back to 创建 and the last piece is
        // 创建账号。
        QTest::newRow("last words of one character each")
            << QStringLiteral("自动创建账号。") << QStringLiteral("自|动创|建|账|号。");
        // The joiner after the comma takes away a normal break, so that 继续 cannot end up alone on
        // the last line.
        QTest::newRow("one-character words in pairs")
            << QStringLiteral("复制返回链接，继续") << QStringLiteral("复|制返|回链|接，|继|续");
        // The space stays a place to break, even though 小店 may then stand alone.
        QTest::newRow("not across a space")
            << QStringLiteral("未能自动打开 小店") << QStringLiteral("未|能自|动打|开 小|店");
        QTest::newRow("Latin between Han")
            << QStringLiteral("登录Tesmo") << QStringLiteral("登|录|Tesmo");
        QTest::newRow("no Han: unchanged") << QStringLiteral("Open the app, then continue.")
                                           << QStringLiteral("Open the app, then continue.");
        QTest::newRow("one word") << QStringLiteral("删除") << QStringLiteral("删|除");
        QTest::newRow("empty") << QString() << QString();
    }
    void joiners()
    {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QCOMPARE(keepHanWordsWhole(text), joined(kept));
        QCOMPARE(tesmo::plainText(keepHanWordsWhole(text)), text);
    }

    // Laid out by Qt itself, in columns of every width a page can give:
    // the words of the program's texts never split, and the last line never
    // holds a word alone.
    void wholeWordsInEveryColumn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("delete confirmation")
            << QStringLiteral("“测试消息”将从你的账号中永久删除，其他已登录设备也会同步删除。")
            << QStringList{QStringLiteral("删除"), QStringLiteral("登录"), QStringLiteral("永久"),
                           QStringLiteral("同步"), QStringLiteral("设备")};
        QTest::newRow("consent fallback")
            << QStringLiteral("未能自动打开 第三方应用。你可以复制返回链接，粘贴到该应用中继续。")
            << QStringList{QStringLiteral("自动"), QStringLiteral("复制"), QStringLiteral("返回"),
                           QStringLiteral("继续"), QStringLiteral("粘贴")};
        QTest::newRow("quick account subtitle")
            << QStringLiteral("用户名存在时将验证密码并登录；不存在时会自动创建账号。")
            << QStringList{QStringLiteral("自动"), QStringLiteral("创建"), QStringLiteral("登录"),
                           QStringLiteral("验证"), QStringLiteral("密码")};
    }
    void wholeWordsInEveryColumn()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        const QString kept = keepHanWordsWhole(text);
        // From 90 to 420 in steps of 3 makes 111 widths, in pixels, for the 14 pixel font that
        // lines() sets.
        for (int width = 90; width <= 420; width += 3) {
            const QStringList laidOut = lines(kept, width);
            for (const QString &word : words) {
                // The newline between lines makes a split word stop matching. 删除 occurs twice in
                // the first text, so it must be found twice at every width.
                QVERIFY2(laidOut.join(QLatin1Char('\n')).count(word) == text.count(word),
                         qPrintable(QStringLiteral("%1 split at %2 px: %3")
                                        .arg(word)
                                        .arg(width)
                                        .arg(laidOut.join(QLatin1Char('/')))));
            }
            if (laidOut.size() > 1) {
                const QString last = laidOut.last();
                // A two-character word with its full stop, such as 继续。, has three characters, so a
                // last line needs more than three to hold anything besides that word.
                QVERIFY2(last.size() > 3, qPrintable(QStringLiteral("widow at %1 px: %2")
                                                         .arg(width)
                                                         .arg(laidOut.join(QLatin1Char('/')))));
            }
        }
    }

    void readAloud_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        QTest::newRow("word joiners") << joined(QStringLiteral("删|除")) << QStringLiteral("删除");
        QTest::newRow("zero-width space, soft hyphen, direction mark")
            << QStringLiteral("a\u200Bb\u00ADc\u200Ed") << QStringLiteral("abcd");
        // Without the joiner this single emoji would fall apart into two.
        QTest::newRow("emoji joined with ZWJ stays")
            << QStringLiteral("\U0001F469\u200D\U0001F4BB")
            << QStringLiteral("\U0001F469\u200D\U0001F4BB");
        // Each of these characters takes two QChars, so the joiner must go without harming the
        // surrogate pairs around it.
        QTest::newRow("outside the basic plane") << QStringLiteral("\U00020000\u2060\U00020001")
                                                 << QStringLiteral("\U00020000\U00020001");
    }
    void readAloud()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(tesmo::plainText(text), plain);
    }
};

// Fonts and text layout need a GUI application, so the guiless main would not do here.
QTEST_MAIN(HanLineBreaksTest)
#include "tst_han_line_breaks.moc"
