/*
 * Drives a DesktopShell through a fake window manager and a fake tray, then compares the calls
 * they recorded with the calls expected. Each test builds its fakes before the shell that refers
 * to them, calls start(), and emits window or tray signals by hand. Tests that care about order
 * across both fakes hand them one shared Journal; the others read each fake's own calls list.
 * Where a waiting period matters, ManualTimers takes the place of Timers::system(), so the test
 * decides when the wait ends.
 */
#include "app/desktop_shell.h"
#include "app/desktop_window.h"
#include "fake_platform.h"
#include "manual_timers.h"

#include <QTest>

using namespace tesmo;
using namespace tesmo::fakes;

// Qt Test runs each private slot as a test and treats a slot ending in _data as the table for its
// namesake. The body runs once per row, so every row gets fresh fakes and a fresh shell.
class DesktopShellTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installsCloseGuardIconTooltipAndMenuInOrder()
    {
        // The separate calls lists could not show that the window's close guard goes on before the
        // tray's first call; one journal written by both fakes can.
        Journal journal;
        FakeWindowManager window(&journal);
        FakeTray tray(&journal);
        DesktopShell shell(window, tray, Timers::system());
        shell.start();

        // Comparing the whole list also catches an extra or repeated call. The parentheses stop
        // the preprocessor from splitting the braced list at its commas.
        QCOMPARE(journal.entries, (QStringList{"window.preventClose on", "tray.setIcon",
                                               "tray.setToolTip", "tray.setMenu"}));
        QCOMPARE(tray.icon, QStringLiteral(":/Tesmo/Ui/tray_icon_macos.png"));
        QCOMPARE(tray.toolTip, QStringLiteral("Tesmo"));
        // QCOMPARE leaves the test when it fails, so this size check protects the indexing below.
        QCOMPARE(tray.menu.size(), 3);
        QCOMPARE(tray.menu[0].key, QStringLiteral("show"));
        QCOMPARE(tray.menu[0].label, QStringLiteral("打开Tesmo"));
        QVERIFY(tray.menu[1].isSeparator());
        QCOMPARE(tray.menu[2].key, QStringLiteral("exit"));
        QCOMPARE(tray.menu[2].label, QStringLiteral("退出"));
    }

    void missingIconLeavesNoTooltipAndNoMenu()
    {
        FakeWindowManager window;
        FakeTray tray;
        // Must be set before start(), which is where the icon is loaded.
        tray.iconLoads = false;
        DesktopShell shell(window, tray, Timers::system());
        shell.start();
        QVERIFY(window.preventClose);
        // The setup stops at the failed icon, though the close guard is already on by then.
        QCOMPARE(tray.calls, QStringList{"setIcon"});

        // Without its icon nothing could bring a hidden window back.
        Q_EMIT window.closeRequested();
        QVERIFY(shell.isExiting());
        QVERIFY(window.destroyed);
    }

    void closeRequestHidesUntilQuitting()
    {
        FakeWindowManager window;
        FakeTray tray;
        DesktopShell shell(window, tray, Timers::system());
        shell.start();
        // Setting the flag directly records no call, so the list compared below holds only what
        // the shell did.
        window.visible = true;

        Q_EMIT window.closeRequested();
        QCOMPARE(window.calls, (QStringList{"preventClose on", "hide"}));
        QVERIFY(!window.visible);
        QVERIFY(!window.destroyed);
        QVERIFY(!tray.destroyed);

        // Quitting records calls of its own; they are cleared so that the empty list proves the
        // later close request neither hides nor destroys the window again.
        shell.exitApplication();
        window.calls.clear();
        Q_EMIT window.closeRequested();
        QVERIFY(window.calls.isEmpty());
    }

    // The tray host decides at every close request: it may have come or gone.
    void closeRequestFollowsTheTrayHost()
    {
        Journal journal;
        FakeWindowManager window(&journal);
        FakeTray tray(&journal);
        DesktopShell shell(window, tray, Timers::system());
        tray.hostPresent = false;
        shell.start();
        window.visible = true;
        // No hostChanged is emitted here, so the shell passes only if it asks the tray at the
        // close request instead of remembering what it saw at start().
        tray.hostPresent = true;
        Q_EMIT window.closeRequested();
        QVERIFY(!window.visible);
        QVERIFY(!shell.isExiting());

        DesktopWindow::show(window);
        tray.hostPresent = false;
        journal.entries.clear();
        Q_EMIT window.closeRequested();
        QVERIFY(shell.isExiting());
        // The tray goes first, and the close guard is lifted before the window is destroyed.
        QCOMPARE(journal.entries,
                 (QStringList{"tray.destroy", "window.preventClose off", "window.destroy"}));
    }

    void trayEvents_data()
    {
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<Tray::Button>("button");
        QTest::addColumn<QStringList>("windowCalls");
        QTest::addColumn<QStringList>("trayCalls");
        QTest::newRow("primary press") << true << Tray::Button::Primary
                                       << QStringList{"restore", "show", "focus"} << QStringList{};
        QTest::newRow("primary release")
            << false << Tray::Button::Primary << QStringList{} << QStringList{};
        QTest::newRow("secondary press")
            << true << Tray::Button::Secondary << QStringList{} << QStringList{"popUpMenu"};
        QTest::newRow("secondary release")
            << false << Tray::Button::Secondary << QStringList{} << QStringList{};
    }
    void trayEvents()
    {
        QFETCH(bool, pressed);
        QFETCH(Tray::Button, button);
        QFETCH(QStringList, windowCalls);
        QFETCH(QStringList, trayCalls);

        FakeWindowManager window;
        FakeTray tray;
        DesktopShell shell(window, tray, Timers::system());
        shell.start();
        window.calls.clear();
        tray.calls.clear();
        // This is why the primary press row expects "restore" ahead of "show" and "focus"; the
        // "show" menu row, with a window that is not minimized, expects only the last two.
        window.minimized = true;

        if (pressed)
            Q_EMIT tray.pressed(button);
        else
            Q_EMIT tray.released(button);
        QCOMPARE(window.calls, windowCalls);
        QCOMPARE(tray.calls, trayCalls);
    }

    void menuItems_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("windowCalls");
        QTest::addColumn<QStringList>("trayCalls");
        QTest::newRow("show") << "show" << QStringList{"show", "focus"} << QStringList{};
        QTest::newRow("exit") << "exit" << QStringList{"preventClose off", "destroy"}
                              << QStringList{"destroy"};
        QTest::newRow("unknown") << "other" << QStringList{} << QStringList{};
        QTest::newRow("separator") << "" << QStringList{} << QStringList{};
    }
    void menuItems()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, windowCalls);
        QFETCH(QStringList, trayCalls);

        FakeWindowManager window;
        FakeTray tray;
        DesktopShell shell(window, tray, Timers::system());
        shell.start();
        window.calls.clear();
        tray.calls.clear();

        Q_EMIT tray.menuItemClicked(key);
        QCOMPARE(window.calls, windowCalls);
        QCOMPARE(tray.calls, trayCalls);
    }

    void quittingTwiceQuitsOnce()
    {
        Journal journal;
        FakeWindowManager window(&journal);
        FakeTray tray(&journal);
        DesktopShell shell(window, tray, Timers::system());
        shell.start();
        journal.entries.clear();

        // The fakes outlive the quit, so exit can be asked for three times: two clicks and one
        // direct call. The journal must still hold a single teardown.
        Q_EMIT tray.menuItemClicked(QStringLiteral("exit"));
        Q_EMIT tray.menuItemClicked(QStringLiteral("exit"));
        shell.exitApplication();
        QVERIFY(shell.isExiting());
        QCOMPARE(journal.entries,
                 (QStringList{"tray.destroy", "window.preventClose off", "window.destroy"}));
    }

    // A panel that restarts takes the host away for a moment; one that stays
    // away would leave the hidden window out of reach. The grace only shows
    // the window if nothing brought it back meanwhile.
    void hiddenWindowReturnsWhenTheHostStaysAway_data()
    {
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<bool>("quitting");
        // What happens during the grace: "host returns", "window shown" or nothing.
        QTest::addColumn<QString>("meanwhile");
        // Whether losing the host should start the grace timer; windowCalls is what the window has
        // recorded once that timer has been fired.
        QTest::addColumn<bool>("waits");
        QTest::addColumn<QStringList>("windowCalls");
        const QStringList shows{"show", "focus"};
        QTest::newRow("hidden, host stays away") << false << false << "" << true << shows;
        QTest::newRow("hidden, host back in time")
            << false << false << "host returns" << true << QStringList{};
        // The expected calls come from the test's own DesktopWindow::show. If the grace showed the
        // window as well, the list would hold four entries instead of two.
        QTest::newRow("hidden, then shown by the user")
            << false << false << "window shown" << true << shows;
        QTest::newRow("shown") << true << false << "" << false << QStringList{};
        QTest::newRow("quitting") << false << true << "" << false << QStringList{};
    }
    void hiddenWindowReturnsWhenTheHostStaysAway()
    {
        QFETCH(bool, windowShown);
        QFETCH(bool, quitting);
        QFETCH(QString, meanwhile);
        QFETCH(bool, waits);
        QFETCH(QStringList, windowCalls);

        FakeWindowManager window;
        FakeTray tray;
        ManualTimers timers;
        DesktopShell shell(window, tray, timers);
        shell.start();
        window.visible = windowShown;
        // Signals while the host is there change nothing.
        Q_EMIT tray.hostChanged();
        QVERIFY(timers.active().isEmpty());
        if (quitting) {
            shell.exitApplication();
            // Exiting marked the fake tray destroyed; with the mark removed, the row rests on the
            // shell's own exiting state.
            tray.destroyed = false;
        }
        window.calls.clear();

        tray.hostPresent = false;
        Q_EMIT tray.hostChanged();
        Q_EMIT tray.hostChanged(); // the watcher and its host leave together
        // Two signals in a row must still leave one timer, not two.
        QCOMPARE(timers.active().size(), waits ? 1 : 0);
        if (meanwhile == "host returns") {
            tray.hostPresent = true;
            Q_EMIT tray.hostChanged();
            // A returning host cancels the pending grace at once rather than letting it run out.
            QVERIFY(timers.active().isEmpty());
        } else if (meanwhile == "window shown") {
            DesktopWindow::show(window);
        }
        // The result is not checked, because some rows have no timer left to fire.
        timers.fire(DesktopShell::hostGrace);
        QCOMPARE(window.calls, windowCalls);
        QCOMPARE(window.visible, windowShown || !windowCalls.isEmpty());
    }

    // Started for the tray before the panel: the window stands in until a
    // tray host comes, unless the user has taken it up or a minute has gone.
    void lateTrayHostTakesTheWindowBack_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("backInTheTray");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("used") << QStringLiteral("used") << false;
        QTest::newRow("brought forward") << QStringLiteral("brought forward") << false;
        QTest::newRow("a minute passed") << QStringLiteral("minute") << false;
    }
    void lateTrayHostTakesTheWindowBack()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, backInTheTray);
        FakeWindowManager window;
        FakeTray tray;
        tray.hostPresent = false;
        ManualTimers timers;
        DesktopShell shell(window, tray, timers);
        shell.start();
        shell.showForWantOfTray();
        QVERIFY(window.visible);
        // Each of these three events ends the shell's claim on the window, so a host arriving
        // later must leave it visible. For the minute, fire() is verified too, which proves that
        // the wait was really pending.
        if (meanwhile == QStringLiteral("used"))
            Q_EMIT window.used();
        else if (meanwhile == QStringLiteral("brought forward"))
            DesktopWindow::show(window);
        else if (meanwhile == QStringLiteral("minute"))
            QVERIFY(timers.fire(DesktopShell::lateHostWait));

        tray.hostPresent = true;
        Q_EMIT tray.hostChanged();
        QCOMPARE(window.visible, !backInTheTray);
        // Once back in the tray, a host that comes again changes nothing.
        window.calls.clear();
        // In the "nothing" row the window is already hidden, and a second "hide" would show up
        // here.
        Q_EMIT tray.hostChanged();
        QVERIFY(window.calls.isEmpty());
    }

    void tornDownShellIgnoresEvents()
    {
        FakeWindowManager window;
        FakeTray tray;
        {
            // The inner scope destroys the shell while both fakes live on, so the signals below
            // would reach a dead object if its connections survived.
            DesktopShell shell(window, tray, Timers::system());
            shell.start();
        }
        window.calls.clear();
        Q_EMIT window.closeRequested();
        Q_EMIT tray.pressed(Tray::Button::Primary);
        Q_EMIT tray.menuItemClicked(QStringLiteral("exit"));
        tray.hostPresent = false;
        Q_EMIT tray.hostChanged();
        QVERIFY(window.calls.isEmpty());
        // Also shows that destroying the shell does not by itself destroy the tray; only quitting
        // does.
        QVERIFY(!tray.destroyed);
    }
};

// Generates main(), which runs the slots. The moc include after it is needed because the Q_OBJECT
// class is defined in a source file rather than a header.
QTEST_MAIN(DesktopShellTest)
#include "tst_desktop_shell.moc"
