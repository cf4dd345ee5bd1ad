#include "quick_fixture.h"
#include "ui/icon_font.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(TesmoPlugin)

class Setup : public QObject
{
    Q_OBJECT

public:
    Setup()
    {
        // One fixture per engine (the runner makes one engine per test file).
        qmlRegisterSingletonType<QuickFixture>(
            "TesmoTest", 1, 0, "Fixture",
            [](QQmlEngine *, QJSEngine *) -> QObject * { return new QuickFixture; });
    }

public Q_SLOTS:
    void applicationAvailable() { tesmo::registerIconFont(); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The module's qmldir sits at qrc:/Tesmo/, outside the default import paths.
        engine->addImportPath(QStringLiteral("qrc:/"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_ui, Setup)

#include "tst_ui.moc"
