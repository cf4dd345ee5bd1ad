#include "host/scene_renderer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmo;

class TestSceneRenderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choosesByDevicesAndEnvironment_data();
    void choosesByDevicesAndEnvironment();
};

void TestSceneRenderer::choosesByDevicesAndEnvironment_data()
{
    // Paths under a stand-in /dev; variables as NAME=value.
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<SceneRenderer>("expected");

    const QStringList gpu{QStringLiteral("dri/card0"), QStringLiteral("dri/renderD128")};
    const QStringList none;
    using R = SceneRenderer;
    QTest::newRow("no devices") << none << QStringList{} << R::Software;
    QTest::newRow("render node") << gpu << QStringList{} << R::QtDefault;
    QTest::newRow("second render node only")
        << QStringList{QStringLiteral("dri/renderD129")} << QStringList{} << R::QtDefault;
    QTest::newRow("display-only device")
        << QStringList{QStringLiteral("dri/card0")} << QStringList{} << R::Software;
    QTest::newRow("vendor driver without mode setting")
        << QStringList{QStringLiteral("nvidiactl")} << QStringList{} << R::QtDefault;
    QTest::newRow("OpenGL forced to software")
        << gpu << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")} << R::Software;
    QTest::newRow("OpenGL forced to software, in words")
        << gpu << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=True")} << R::Software;
    for (const char *no : {"0", "no", ""}) {
        QTest::addRow("software forcing set to '%s'", no)
            << gpu << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=") + QLatin1String(no)}
            << R::QtDefault;
    }
    QTest::newRow("Qt Quick backend asked for")
        << none << QStringList{QStringLiteral("QT_QUICK_BACKEND=rhi")} << R::QtDefault;
    QTest::newRow("graphics API asked for")
        << none << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl")} << R::QtDefault;
    QTest::newRow("asked for over forced software")
        << gpu
        << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl"),
                       QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")}
        << R::QtDefault;
}

void TestSceneRenderer::choosesByDevicesAndEnvironment()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, variables);
    QFETCH(SceneRenderer, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const QString &device : devices) {
        const QString path = root.filePath(device);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment environment;
    for (const QString &variable : variables) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    QCOMPARE(chooseSceneRenderer(environment, root.path()), expected);
}

QTEST_GUILESS_MAIN(TestSceneRenderer)
#include "tst_scene_renderer.moc"
