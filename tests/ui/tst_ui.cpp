/*
 * Runs the QML tests with the icon font registered, and gives each engine the program's modules
 * and a Fixture of its own.
 */
#include "app/qml_modules.h"
#include "quick_fixture.h"
#include "ui/icon_font.h"

#include <QQmlEngine>
#include <QtQuickTest>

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
    // The runner finds these slots by name, so they must not be renamed.
    void applicationAvailable() { tesmo::registerIconFont(); }
    void qmlEngineAvailable(QQmlEngine *engine) { tesmo::useQmlModules(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_ui, Setup)

#include "tst_ui.moc"
