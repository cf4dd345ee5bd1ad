#include "ui/icon_font.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

namespace {

QGlyphRun layOut(const QString &family, const QString &text)
{
    QFont font(family);
    font.setPixelSize(24);
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.size() == 1 ? runs.first() : QGlyphRun();
}

} // namespace

class TestIconFont : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { tesmo::registerIconFont(); }

    // The icons are drawn from the embedded fonts, under the families
    // Theme.iconFont and Theme.outlinedIconFont name, even where the system
    // has its own copy of Material Icons.
    void iconsComeFromTheEmbeddedFont_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("icons");
        // account_circle, login and alternate_email, of the names the screens use.
        QTest::newRow("filled") << QStringLiteral("Tesmo Icons")
                                << QStringLiteral(u"\ue853\uea77\ue0e6");
        // Every name Icon.outlinedNames lists: inbox, alternate_email, tune.
        QTest::newRow("outlined") << QStringLiteral("Tesmo Icons Outlined")
                                  << QStringLiteral(u"\ue156\ue0e6\ue429");
    }
    void iconsComeFromTheEmbeddedFont()
    {
        QFETCH(QString, family);
        QFETCH(QString, icons);
        const QGlyphRun run = layOut(family, icons);
        QCOMPARE(run.rawFont().familyName(), family);
        QCOMPARE(run.glyphIndexes().size(), icons.size());
        for (const quint32 glyph : run.glyphIndexes())
            QVERIFY(glyph != 0);
    }

    // An idle navigation item must not look like a selected one: the outlined
    // inbox is another shape than the filled one, not the same glyph again.
    void outlinedInboxIsAnotherShape()
    {
        const QString inbox = QStringLiteral(u"\ue156");
        const QGlyphRun filled = layOut(QStringLiteral("Tesmo Icons"), inbox);
        const QGlyphRun outlined = layOut(QStringLiteral("Tesmo Icons Outlined"), inbox);
        QVERIFY(!filled.glyphIndexes().isEmpty() && !outlined.glyphIndexes().isEmpty());
        const QPainterPath filledPath =
            filled.rawFont().pathForGlyph(filled.glyphIndexes().first());
        const QPainterPath outlinedPath =
            outlined.rawFont().pathForGlyph(outlined.glyphIndexes().first());
        // Beside the dip, the filled tray is solid, the outlined one hollow.
        const QRectF box = filledPath.boundingRect();
        const QPointF inside(box.left() + 0.2 * box.width(), box.top() + 0.82 * box.height());
        QVERIFY(filledPath.contains(inside));
        QVERIFY(!outlinedPath.contains(inside));
    }
};

QTEST_MAIN(TestIconFont)
#include "tst_icon_font.moc"
