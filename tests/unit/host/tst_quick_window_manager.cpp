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
};

void TestQuickWindowManager::prepareLeavesSpecialStatesAndCentres_data()
{
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen);
    QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized);
}

void TestQuickWindowManager::prepareLeavesSpecialStatesAndCentres()
{
    QFETCH(Qt::WindowStates, before);
    QQuickWindow window;
    window.setWindowStates(before);
    QuickWindowManager manager(window);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(area.width() / 2, area.height() / 2);

    manager.prepare({size, QSize(36, 56), QColor(0xFFF4F7F5), QStringLiteral("Tesmo")});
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
    QQuickWindow window;
    QuickWindowManager manager(window);
    QSignalSpy closeRequests(&manager, &WindowManager::closeRequested);
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    manager.setPreventClose(true);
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
    QQuickWindow window;
    QuickWindowManager manager(window);
    manager.show();
    window.setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
    QVERIFY(manager.isMinimized());
    manager.restore();
    QVERIFY(!manager.isMinimized());
    QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowMaximized));
}

QTEST_MAIN(TestQuickWindowManager)
#include "tst_quick_window_manager.moc"
