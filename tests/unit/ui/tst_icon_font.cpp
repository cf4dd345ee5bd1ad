#include "ui/icon_font.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

class TestIconFont : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The icons are drawn from the embedded font, under the family Theme.iconFont
    // names, even where the system has its own copy of Material Icons.
    void iconsComeFromTheEmbeddedFont()
    {
        tesmo::registerIconFont();
        QFont font(QStringLiteral("Tesmo Icons"));
        font.setPixelSize(24);
        // account_circle, login and alternate_email, of the names the screens use.
        const QChar icons[] = {QChar(0xe853), QChar(0xea77), QChar(0xe0e6)};
        QTextLayout layout(QString(icons, 3), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().rawFont().familyName(), QStringLiteral("Tesmo Icons"));
        QCOMPARE(runs.first().glyphIndexes().size(), 3);
        for (const quint32 glyph : runs.first().glyphIndexes())
            QVERIFY(glyph != 0);
    }
};

QTEST_MAIN(TestIconFont)
#include "tst_icon_font.moc"
