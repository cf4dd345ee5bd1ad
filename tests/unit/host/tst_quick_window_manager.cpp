#include "host/quick_window_manager.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace tesmo;

class TestQuickWindowManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prepareLeavesSpecialStatesAndCentres_data();
    void prepareLeavesSpecialStatesAndCentres();
    void closePreventionHidesNothingAndReports();
    void restoreLeavesMinimised();
    void windowIsMadeWhenFirstShown();
};

void TestQuickWindowManager::prepareLeavesSpecialStatesAndCentres_data()
{
    QTest::addColumn<bool>("madeBefore");
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::newRow("normal") << true << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("maximised") << true << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("full screen") << true << Qt::WindowStates(Qt::WindowFullScreen);
    QTest::newRow("minimised") << true << Qt::WindowStates(Qt::WindowMinimized);
    // Prepared before it exists, as in a start in the tray: the options wait.
    QTest::newRow("made later") << false << Qt::WindowStates(Qt::WindowNoState);
}

void TestQuickWindowManager::prepareLeavesSpecialStatesAndCentres()
{
    QFETCH(bool, madeBefore);
    QFETCH(Qt::WindowStates, before);
    LazyQuickWindow lazy;
    if (madeBefore)
        lazy.make().setWindowStates(before);
    QuickWindowManager manager(lazy);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(area.width() / 2, area.height() / 2);

    manager.prepare({size, QSize(36, 56), QColor(0xFFF4F7F5), QStringLiteral("Tesmo")});
    QCOMPARE(lazy.get() != nullptr, madeBefore);
    QQuickWindow &window = lazy.make();
    QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowNoState));
    QVERIFY(!manager.isMinimized());
    QCOMPARE(window.size(), size);
    QCOMPARE(window.geometry().center(), area.center());
    QCOMPARE(window.minimumSize(), QSize(36, 56));
    QCOMPARE(window.color(), QColor(244, 247, 245));
    QCOMPARE(window.title(), QStringLiteral("Tesmo"));
}

void TestQuickWindowManager::closePreventionHidesNothingAndReports()
{
    LazyQuickWindow lazy;
    QuickWindowManager manager(lazy);
    QSignalSpy closeRequests(&manager, &WindowManager::closeRequested);
    // Asked before the window exists, as the shell does in a start in the tray.
    manager.setPreventClose(true);
    manager.show();
    QQuickWindow &window = *lazy.get();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.close();
    QCOMPARE(closeRequests.size(), 1);
    QVERIFY(window.isVisible());

    manager.setPreventClose(false);
    window.close();
    QCOMPARE(closeRequests.size(), 1);
    QVERIFY(!window.isVisible());
}

void TestQuickWindowManager::restoreLeavesMinimised()
{
    LazyQuickWindow lazy;
    QuickWindowManager manager(lazy);
    manager.show();
    QQuickWindow &window = *lazy.get();
    window.setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
    QVERIFY(manager.isMinimized());
    manager.restore();
    QVERIFY(!manager.isMinimized());
    QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowMaximized));
}

// Everything but showing leaves a window not yet made alone, so a program in
// the tray never loads what drawing needs.
void TestQuickWindowManager::windowIsMadeWhenFirstShown()
{
    LazyQuickWindow lazy;
    QuickWindowManager manager(lazy);
    QSignalSpy made(&lazy, &LazyQuickWindow::made);
    manager.prepare({QSize(400, 300), QSize(36, 56), QColor(0xFFF4F7F5), QStringLiteral("Tesmo")});
    manager.focus();
    manager.restore();
    manager.hide();
    QVERIFY(!manager.isMinimized());
    QCOMPARE(made.size(), 0);
    QVERIFY(QGuiApplication::topLevelWindows().isEmpty());

    manager.show();
    QCOMPARE(made.size(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(lazy.get()));
    QCOMPARE(lazy.get()->title(), QStringLiteral("Tesmo"));
    manager.hide();
    manager.show();
    QCOMPARE(made.size(), 1);
}

QTEST_MAIN(TestQuickWindowManager)
#include "tst_quick_window_manager.moc"
