/*
 * Test doubles that answer platform calls from public fields and record what they were asked, so a
 * test sets the fields first, runs the code and then reads the records. The window, tray and
 * notifier fakes put each recorded call in their own list and then, prefixed, in a journal they
 * may share. Plain state queries leave no record. The URL opener and the clipboard keep only their
 * own lists, and the clock holds times the test moves.
 */
#pragma once

#include "platform/clock.h"
#include "platform/lifecycle.h"
#include "platform/notifier.h"
#include "platform/tray.h"
#include "platform/url_opener.h"
#include "platform/window_manager.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tesmo::fakes {

// Every fake appends "<name>.<call>" to a shared journal when given one, so a
// test can check the order of calls across the whole platform.
class Journal
{
public:
    // Hiding the window and then setting the tray menu, with both fakes on one journal, leaves
    // "window.hide", "tray.setMenu".
    QStringList entries;
    void add(const QString &entry) { entries << entry; }
};

class FakeWindowManager : public WindowManager
{
    Q_OBJECT

public:
    explicit FakeWindowManager(Journal *journal = nullptr) : m_journal(journal) {}

    QStringList calls;
    QList<WindowOptions> prepared;
    bool minimized = false;
    bool visible = false;
    bool preventClose = false;
    bool destroyed = false;

    void prepare(const WindowOptions &options) override
    {
        record(QStringLiteral("prepare"));
        prepared << options;
        // Visibility stays as it was: a prepared window counts as visible only after show().
        minimized = false;
    }
    bool isMinimized() const override { return minimized; }
    bool isVisible() const override { return visible; }
    void restore() override
    {
        record(QStringLiteral("restore"));
        minimized = false;
    }
    void show() override
    {
        record(QStringLiteral("show"));
        visible = true;
    }
    void focus() override { record(QStringLiteral("focus")); }
    void hide() override
    {
        record(QStringLiteral("hide"));
        visible = false;
    }
    void setPreventClose(bool prevent) override
    {
        // The flag is part of the entry, so a test can tell that closing was allowed again before
        // "destroy" was recorded.
        record(prevent ? QStringLiteral("preventClose on") : QStringLiteral("preventClose off"));
        preventClose = prevent;
    }
    void destroy() override
    {
        record(QStringLiteral("destroy"));
        destroyed = true;
        visible = false;
    }

private:
    void record(const QString &call)
    {
        calls << call;
        if (m_journal)
            m_journal->add(QStringLiteral("window.") + call);
    }
    // Not owned and may be null; a journal that is given must outlive the fake.
    Journal *m_journal;
};

class FakeTray : public Tray
{
    Q_OBJECT

public:
    explicit FakeTray(Journal *journal = nullptr) : m_journal(journal) {}

    QStringList calls;
    bool iconLoads = true;
    QString icon;
    QString toolTip;
    QList<TrayMenuItem> menu;
    bool destroyed = false;
    bool hostPresent = true; // a tray host on the desktop

    bool setIcon(const QString &resourcePath) override
    {
        record(QStringLiteral("setIcon"));
        // The attempt is already recorded here, and a failed load keeps the earlier icon, so
        // isShown() answers as before.
        if (!iconLoads)
            return false;
        icon = resourcePath;
        return true;
    }
    void setToolTip(const QString &text) override
    {
        record(QStringLiteral("setToolTip"));
        toolTip = text;
    }
    void setMenu(const QList<TrayMenuItem> &items) override
    {
        record(QStringLiteral("setMenu"));
        menu = items;
    }
    void popUpMenu() override { record(QStringLiteral("popUpMenu")); }
    // Worked out on each call: clearing hostPresent hides an icon that was set, and setting it
    // again brings the icon back, while after destroy() no new icon does.
    bool isShown() const override { return hostPresent && !icon.isEmpty() && !destroyed; }
    void destroy() override
    {
        record(QStringLiteral("destroy"));
        destroyed = true;
    }

private:
    void record(const QString &call)
    {
        calls << call;
        if (m_journal)
            m_journal->add(QStringLiteral("tray.") + call);
    }
    Journal *m_journal;
};

class FakeNotifier : public Notifier
{
    Q_OBJECT

public:
    explicit FakeNotifier(Journal *journal = nullptr) : m_journal(journal) {}

    struct Shown
    {
        quint32 id;
        QString title;
        QString body;
        QString payload;
    };

    bool initializeAnswer = true;
    bool permissionAnswer = true;
    QStringList calls;
    QList<Shown> shown;

    // QCoro tasks start at once and these bodies never suspend, so the call is recorded and the
    // answer fixed before the caller awaits; set the answer fields beforehand.
    QCoro::Task<bool> initialize() override
    {
        record(QStringLiteral("initialize"));
        co_return initializeAnswer;
    }
    QCoro::Task<bool> requestPermission() override
    {
        record(QStringLiteral("requestPermission"));
        co_return permissionAnswer;
    }
    QCoro::Task<> show(quint32 id, QString title, QString body, QString payload) override
    {
        record(QStringLiteral("show"));
        shown << Shown{id, title, body, payload};
        co_return;
    }
    QList<quint32> closed;
    // Leaves the entry in shown, and takes an id that was never shown or is already closed, so the
    // two lists are separate histories.
    void close(quint32 id) override
    {
        record(QStringLiteral("close"));
        closed << id;
    }

private:
    void record(const QString &call)
    {
        calls << call;
        if (m_journal)
            m_journal->add(QStringLiteral("notifier.") + call);
    }
    Journal *m_journal;
};

class FakeUrlOpener : public UrlOpener
{
public:
    QList<QUrl> opened;
    bool accept = true;
    QCoro::Task<bool> open(QUrl url) override
    {
        // Recorded before the answer, so a refused address is listed too.
        opened << url;
        co_return accept;
    }
};

class FakeClipboard : public Clipboard
{
public:
    QStringList texts;
    // Adds rather than replaces: the last entry is the current text, and copying the same text
    // twice gives two entries.
    void setText(const QString &text) override { texts << text; }
};

// A clock that stands still until the test moves it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime now = QDateTime::currentDateTime()) : m_now(std::move(now)) {}
    QDateTime now() const override { return m_now; }
    // Moves the wall clock only; a test that needs both to advance must call setElapsedMs() as
    // well.
    void set(const QDateTime &now) { m_now = now; }
    // The monotonic count is the system's until a test steps it itself.
    qint64 elapsedMs() const override { return m_elapsedMs ? *m_elapsedMs : Clock::elapsedMs(); }
    void setElapsedMs(qint64 ms) { m_elapsedMs = ms; }

private:
    QDateTime m_now;
    // Empty differs from zero: after setElapsedMs(0) the count is 0, not the system's, and no call
    // here goes back to the system's.
    std::optional<qint64> m_elapsedMs;
};

} // namespace tesmo::fakes
