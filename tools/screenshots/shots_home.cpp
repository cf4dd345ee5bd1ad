/*
 * Builds the shots of the home screen by running its controllers and QML page against a scripted
 * server and driving them into the wanted state. Most shots go through showHome(), which routes
 * the message list and leaves to startHome() the other routes, the saved token pair, the
 * controllers, the page and the start of the inbox. A shot then usually waits in loaded(), acts on
 * a controller or on a QML object found by name, and returns whether the state was reached. Routes
 * needed at the start must be set before it. Function-local statics are shared by the shots that
 * use them.
 */
#include "api/api_client.h"
#include "app/varnel_app.h"
#include "common/text_match.h"
#include "fake_platform.h"
#include "home/home_controller.h"
#include "inbox/inbox_controller.h"
#include "inbox/message_list_model.h"
#include "inbox/notification_service.h"
#include "platform/wake_monitor.h"
#include "shots.h"
#include "stage.h"
#include "task_wait.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QUrlQuery>

namespace tesmo::screenshots {

namespace {

using test::Answer;

// Tall enough to show every level of the sample list.
const QSize wide(1280, 1000);
// 420 is below the 900 from which the side bar appears, so these shots show the layout without it.
const QSize narrow(420, 800);

QString localIso(const QDateTime &when)
{
    // For a local-time QDateTime Qt writes no offset, so five past nine comes out like
    // 2024-03-07T09:05:00.000 and has to be read back as local time.
    return when.toString(Qt::ISODateWithMs);
}

// Eight messages, newest first: every level, three unread, today, this year
// and an earlier year.
QJsonArray sampleMessages()
{
    // One reading of the clock serves all rows of this call. A later call, such as the one
    // filteredSample() makes for each request, reads the clock anew.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    struct Row
    {
        const char *title;
        const char *body;
        const char *source;
        const char *level;
        QDateTime createdAt;
        // True becomes a null read_at in the JSON; false becomes a read_at equal to createdAt.
        bool unread;
    };
    // Order matters, since shots address messages by index: row 0 is an unread success, row 1 an
    // unread warning. Levels reach the JSON exactly as spelled here, so a filter for "success"
    // matches the first and seventh rows but not the sixth, whose "Success" has a capital.
    const QList<Row> rows = {
        {"构建 #1287 已完成", "流水线 main 在 3 分 12 秒内完成，全部 214 项测试通过。", "CI 构建",
         "success", QDateTime(today, QTime(9, 5)), true},
        {"磁盘使用率达到 86%", "服务器 web-02 的 /var 分区使用率已超过提醒阈值。", "监控中心",
         "warning", QDateTime(today, QTime(8, 40)), true},
        {"支付回调失败", "订单 20240307-118 的回调连续 3 次返回 502，请检查网关。", "账单服务",
         "error", QDateTime(today, QTime(7, 12)), true},
        {"本周报告已生成", "打开链接查看你的本周数据摘要。", "", "info",
         QDateTime(today.addDays(-1), QTime(18, 0)), false},
        {"证书将在 14 天后到期", "api.example.com 的 TLS 证书将于下月初到期。", "监控中心",
         "warning", QDateTime(today.addDays(-3), QTime(10, 30)), false},
        {"新设备登录", "你的账号在一台新的 Linux 设备上登录。", "安全中心", "Success",
         QDateTime(today.addDays(-6), QTime(21, 15)), false},
        {"数据库备份完成", "每日备份已上传，大小 2.3 GB。", "备份任务", "success",
         QDateTime(today.addDays(-20), QTime(3, 0)), false},
        {"欢迎使用 Tesmo", "把你的 Pavi号 填写到支持的应用里，就能在这里收到通知。", "Tesmo", "",
         QDateTime(QDate(today.year() - 1, 12, 30), QTime(12, 0)), false},
    };
    QJsonArray items;
    int n = 0;
    for (const Row &row : rows) {
        // The counter is raised before use, so ids run from m1 to m8 and the first row is the m1
        // that the read and delete routes name.
        QJsonObject message{{QStringLiteral("id"), QStringLiteral("m%1").arg(++n)},
                            {QStringLiteral("title"), QString::fromUtf8(row.title)},
                            {QStringLiteral("body"), QString::fromUtf8(row.body)},
                            {QStringLiteral("source_name"), QString::fromUtf8(row.source)},
                            {QStringLiteral("created_at"), localIso(row.createdAt)},
                            {QStringLiteral("read_at"),
                             row.unread ? QJsonValue() : QJsonValue(localIso(row.createdAt))}};
        // An empty level leaves the key out instead of sending an empty string. The last row takes
        // this path, so the page also has to draw a message without a level.
        if (*row.level)
            message.insert(QStringLiteral("level"), QString::fromUtf8(row.level));
        items.append(message);
    }
    return items;
}

// Wraps the items in the service's envelope, the list under data and the counts under meta. The
// counts are taken as given and not derived from the items: sample() sends 8 messages with a total
// of 42, so the reply speaks of more messages than it carries, while a total of 0 with an allTotal
// of 42 describes a filter that matched nothing.
QByteArray page(const QJsonArray &items, int total, int allTotal, int unreadTotal, int number = 1)
{
    const QJsonObject meta{{QStringLiteral("page"), number},
                           {QStringLiteral("page_size"), 20},
                           {QStringLiteral("total"), total},
                           {QStringLiteral("all_total"), allTotal},
                           {QStringLiteral("unread_total"), unreadTotal}};
    return QJsonDocument(
               QJsonObject{{QStringLiteral("data"), items}, {QStringLiteral("meta"), meta}})
        .toJson(QJsonDocument::Compact);
}

// The display name has two spaces before it and one after, so the shots also show how the page
// treats padding around a name.
const QByteArray me =
    R"({"data":{"account":"8052931746","display_name":"  Ann Lee ","email":"ann@example.com"}})";

// The signed-in home screen against the scripted service: the real
// controllers, the real page.
struct Home
{
    // Owned by the stage through keep(). It is set even when the page could not be shown.
    HomeController *controller = nullptr;
    // Made with new in startHome() and handed to the HomeController's constructor; the helpers
    // here only borrow it.
    InboxController *inbox = nullptr;
    // Null when the page could not be shown. loaded() and find() test for this, so shots that
    // begin with either need no check of their own.
    QQuickItem *page = nullptr;
};

// The home screen once the message list is routed.
Home startHome(Stage &stage, const Answer &meAnswer)
{
    // All routes have to stand before inbox->start() at the end, because requests can go out from
    // then on. The message list itself must have been routed by the caller.
    stage.server().route("GET", "/api/v1/me", meAnswer);
    stage.server().route("GET", "/api/v1/messages/stream", Answer::stream());
    // Row 0 of the sample is unread, so opening it posts here. The plain success lets the dialog
    // open; a shot that wants a refusal routes the same path again afterwards.
    stage.server().route("POST", "/api/v1/messages/m1/read", Answer::json(200, R"({"data":{}})"));
    // The token pair is saved before the controllers are made, so they begin with a signed-in
    // session.
    test::run(stage.session().save(QStringLiteral("access"), QStringLiteral("refresh")));

    // These are static because the controllers keep being used after this function has returned.
    // They are made once, so whatever one shot leaves on the fake clipboard is still there for the
    // next shot in the same process.
    static fakes::FakeClipboard clipboard;
    static WakeMonitor wake;
    // Never initialised: the screenshots raise no desktop notification.
    static NotificationService notifications(Clock::system());
    // The inbox comes first because the HomeController's constructor takes it.
    auto *inbox = new InboxController(stage.client(), stage.session(), notifications, wake,
                                      Clock::system(), stage.timers());
    Home home;
    home.inbox = inbox;
    home.controller =
        stage.keep(std::make_unique<HomeController>(stage.client(), clipboard, inbox));
    home.page = stage.show(QStringLiteral("Home/HomePage.qml"),
                           {{QStringLiteral("controller"), QVariant::fromValue(home.controller)}});
    // Started last, once the page is on show, so the page can follow the first load from its
    // beginning. This runs even if the page is null; the caller finds that out through loaded() or
    // its own test.
    inbox->start();
    return home;
}

// Successive message-list requests get successive answers; the last repeats.
Home showHome(Stage &stage, const Answer &meAnswer, const QList<Answer> &messagesAnswers)
{
    // Has to precede startHome(), whose inbox->start() asks for the list. With {sample(),
    // Answer::hold()}, for example, the first request fills the list and the next one stays
    // pending.
    stage.server().route("GET", "/api/v1/messages", messagesAnswers);
    return startHome(stage, meAnswer);
}

Answer sample()
{
    // The 3 has to agree with the number of unread rows in sampleMessages(), since nothing counts
    // them. The same holds for the 3 in filteredSample().
    return Answer::json(200, page(sampleMessages(), 42, 42, 3));
}

// The sample list as the service filters it: level equal, unread only, the
// search text in title or body and the source text in the sender's name,
// letter case aside; the totals of the whole inbox stay.
Answer filteredSample(const test::RecordedRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query()));
    // Full decoding turns percent escapes back into characters, so %E7%9B%91%E6%8E%A7 is compared
    // as 监控. A missing parameter reads as an empty string, and an empty level switches the level
    // test off.
    const QString level = query.queryItemValue(QStringLiteral("level"), QUrl::FullyDecoded);
    const QString search = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    const QString source = query.queryItemValue(QStringLiteral("source"), QUrl::FullyDecoded);
    // Only the exact text "true" turns this on; a missing parameter leaves read messages in.
    const bool unreadOnly = query.queryItemValue(QStringLiteral("unread_only")) == u"true";
    QJsonArray matching;
    for (const QJsonValue &value : sampleMessages()) {
        const QJsonObject message = value.toObject();
        // A missing key reads as an empty string. The eighth message, which has no level,
        // therefore drops out under any level filter.
        const auto text = [&](const char *key) {
            return message.value(QLatin1String(key)).toString();
        };
        // A message has to pass all four tests to stay. With level "warning" and source "监控" the
        // second and fifth rows remain, both sent by 监控中心, and total becomes 2.
        if ((!level.isEmpty() && text("level") != level) ||
            (unreadOnly && !message.value(QStringLiteral("read_at")).isNull()) ||
            !(containsText(text("title"), search) || containsText(text("body"), search)) ||
            !containsText(text("source_name"), source))
            continue;
        matching.append(message);
    }
    return Answer::json(200, page(matching, int(matching.size()), 42, 3));
}

// The home screen against a service that filters the sample list.
Home showFilteringHome(Stage &stage)
{
    // The function itself is the route, so the answer is worked out from each request's query. A
    // fixed list of answers would have to guess how many requests a change of filters sends.
    stage.server().route("GET", "/api/v1/messages", filteredSample);
    return startHome(stage, Answer::json(200, me));
}

bool loaded(const Home &home)
{
    // The page is tested first, so a page that could not be shown fails at once without a wait. A
    // failed load does not end the wait: it goes on until a load has succeeded or waitUntil()
    // gives up.
    return home.page &&
           Stage::waitUntil([&] { return !home.inbox->isLoading() && !home.inbox->hasFailed(); });
}

// Monitoring's warnings, applied in the full bar: two of the sample list.
bool applyFilters(const Home &home)
{
    if (!loaded(home))
        return false;
    home.inbox->setSourceText(QStringLiteral("监控"));
    home.inbox->setLevelFilter(QStringLiteral("warning"));
    // Not loading is no proof on its own, as that may hold before the new request has begun. The
    // count settles it: the first list has 8 messages, the filtered one 2.
    return Stage::waitUntil(
        [&] { return !home.inbox->isLoading() && home.inbox->messages()->count() == 2; });
}

QObject *find(const Home &home, const char *name)
{
    // Follows QObject parents and not visual ones, which is why findInView() exists beside it.
    // Parts that are made on demand give null until then, so callers waiting for one repeat the
    // lookup on every try.
    return home.page ? home.page->findChild<QObject *>(QString::fromLatin1(name)) : nullptr;
}

// The list scrolled to its end, once the page has laid it out.
bool showListEnd(const Home &home)
{
    Stage::settle();
    auto *list = find(home, "messageList");
    // invokeMethod() returns false if the list has no such method, so a renamed method or a
    // missing list fails the shot instead of leaving the list at its top.
    return list && QMetaObject::invokeMethod(list, "positionViewAtEnd");
}

// One read message (no network on opening), as the service sends it.
QJsonObject oneMessage(const char *title, const char *body, const char *level, bool withTime = true)
{
    // One moment, a day before the run, serves as both read_at and created_at. Having a read_at at
    // all is what makes the message count as read.
    const QString when = localIso(QDateTime::currentDateTime().addDays(-1));
    QJsonObject message{{QStringLiteral("id"), QStringLiteral("x1")},
                        {QStringLiteral("body"), QString::fromUtf8(body)},
                        {QStringLiteral("source_name"), QStringLiteral("监控中心")},
                        {QStringLiteral("read_at"), when}};
    // Empty arguments leave their key out, so the views meet a message with no title or level
    // rather than an empty one. In the same way withTime = false drops created_at, while read_at
    // stays and the message is still read.
    if (*title)
        message.insert(QStringLiteral("title"), QString::fromUtf8(title));
    if (*level)
        message.insert(QStringLiteral("level"), QString::fromUtf8(level));
    if (withTime)
        message.insert(QStringLiteral("created_at"), when);
    return message;
}

// Blank lines, a numbered list and long Latin paths inside Chinese text give the narrow dialog
// several kinds of wrapping to deal with in one message.
const char *const longBody =
    "服务器 web-02 的 /var 分区使用率已超过提醒阈值。\n\n"
    "最近 24 小时内写入量增长了 38%，主要来自 /var/log/nginx 与 /var/lib/docker。"
    "如果不做处理，预计将在 3 天内写满，届时新的日志与容器镜像将无法写入。\n\n"
    "建议：\n1. 清理 30 天前的访问日志；\n2. 执行 docker system prune 回收未使用的镜像；\n"
    "3. 为 /var 分区扩容或把日志迁移到独立磁盘。\n\n"
    "此提醒每 6 小时重复一次，直到使用率回落到 80% 以下。";

// `open` acts on the only message in the list; the shot is `dialog` open.
Shot openedShot(const char *name, QSize size, QJsonObject message,
                void (InboxController::*open)(int), const char *dialog)
{
    // The lambda runs after this function has returned, so the message is captured by value. The
    // dialog's name is captured as a bare pointer and must be a literal or live as long.
    return {QString::fromLatin1(name), size, [message, open, dialog](Stage &stage) {
                // Totals of 1 and 1 with 0 unread agree with the single read message, so the
                // screen behind the dialog adds up as well.
                const Home home = showHome(stage, Answer::json(200, me),
                                           {Answer::json(200, page({message}, 1, 1, 0))});
                if (!loaded(home))
                    return false;
                (home.inbox->*open)(0);
                // The dialog is looked up again on each try because it may not exist yet. A Qt
                // Quick popup reports opened only when its enter transition is over, so the shot
                // does not catch it half-way.
                return Stage::waitUntil([&] {
                    auto *item = find(home, dialog);
                    return item && item->property("opened").toBool();
                });
            }};
}

// The message dialog for `message`, the only one in the list.
Shot dialogShot(const char *name, QSize size, QJsonObject message)
{
    return openedShot(name, size, std::move(message), &InboxController::openMessageAt,
                      "messageDialog");
}

// The delete confirmation for the only message in the list.
Shot deleteShot(const char *name, QSize size, QJsonObject message)
{
    // deleteMessageAt() only brings up the question. The shot ends before an answer is given, so
    // no DELETE route is needed here.
    return openedShot(name, size, std::move(message), &InboxController::deleteMessageAt,
                      "deleteConfirmation");
}

Shot loadedShot(const char *name, QSize size)
{
    // sample() is called inside the lambda, so the messages are dated from the moment the shot
    // runs and not from when the list of shots was built.
    return {QString::fromLatin1(name), size, [](Stage &stage) {
                return loaded(showHome(stage, Answer::json(200, me), {sample()}));
            }};
}

// A page's views are children of the loader that made them by item only.
QObject *findInView(QQuickItem *item, const QString &name)
{
    // The search is depth first: the item's own QObject tree, then each visual child in the same
    // way. The first match wins, and null means that the whole view was searched in vain. The item
    // itself must not be null.
    if (auto *found = item->findChild<QObject *>(name))
        return found;
    for (QQuickItem *child : item->childItems()) {
        if (QObject *found = findInView(child, name))
            return found;
    }
    return nullptr;
}

// The signed-in window as the root controller fills it, its keychain
// refusing a new pair until the failure lasts.
Shot saveFailedShot(const char *name, QSize size)
{
    return {
        QString::fromLatin1(name), size, [](Stage &stage) {
            // startHome() is no use here, because the VarnelApp makes the controllers itself. The
            // routes are therefore set again, and before app->start(), which may send the first
            // requests.
            stage.server().route("GET", "/api/v1/me", Answer::json(200, me));
            stage.server().route("GET", "/api/v1/messages", sample());
            stage.server().route("GET", "/api/v1/messages/stream", Answer::stream());
            test::run(stage.session().save(QStringLiteral("access"), QStringLiteral("refresh")));
            // The stage keeps the app beyond the end of this lambda, and the app is built from
            // these objects, so they are static and not locals.
            static LinkReceiver links;
            static fakes::FakeUrlOpener opener;
            static fakes::FakeClipboard clipboard;
            static Lifecycle lifecycle;
            static WakeMonitor wake;
            static fakes::FakeWindowManager window;
            static NotificationService notifications(Clock::system());
            window.visible = true;
            auto *app = stage.keep(std::make_unique<VarnelApp>(
                stage.session(), Clock::system(), stage.timers(), links, opener, clipboard,
                lifecycle, wake, window, notifications, stage.server().baseUrl()));
            app->start();
            QQuickItem *view = stage.show(QStringLiteral("App/RootView.qml"),
                                          {{QStringLiteral("app"), QVariant::fromValue(app)}});
            // The cast gives null if the app has opened on some other page, so home is tested
            // before the wait uses it.
            auto *home = qobject_cast<HomeController *>(app->page());
            if (!view || !home || !Stage::waitUntil([&] {
                    return !home->inbox()->isLoading() && !home->inbox()->hasFailed();
                }))
                return false;
            // The store starts failing only now. Set any earlier, this would also refuse the first
            // pair, and there would be no signed-in home screen to show the notice on.
            stage.store().failWith = QStringLiteral("keyring gone");
            test::run(stage.session().save(QStringLiteral("access2"), QStringLiteral("refresh2")));
            // The save above was the first failed write, so counting starts at 1 and the loop adds
            // the retries that are left: with a limit of 3 it would fire twice, for three failed
            // writes in all. Firing the timer by hand avoids waiting out the real delay.
            for (int write = 1; write < Session::lastingFailureWrites; ++write)
                stage.timers().fire(Session::unsavedRetryDelay);
            return Stage::waitUntil([&] {
                QObject *notice = findInView(view, QStringLiteral("notice"));
                return notice && notice->property("shown").toBool();
            });
        }};
}

bool noticeShown(const Home &home)
{
    // Tells only that some notice is on show, not which one. Each shot has to make sure that the
    // event it is named after is the one that can raise it.
    return Stage::waitUntil([&] {
        auto *notice = find(home, "notice");
        return notice && notice->property("shown").toBool();
    });
}

// The notice after deleting the first message, the service answering `answer`.
Shot deleteNoticeShot(const char *name, QSize size, const Answer &answer)
{
    return {QString::fromLatin1(name), size, [answer](Stage &stage) {
                // Row 0 of the sample has the id m1, so confirming its deletion ends up at this
                // route. It is set before the page exists, well ahead of the request.
                stage.server().route("DELETE", "/api/v1/messages/m1", answer);
                const Home home = showHome(stage, Answer::json(200, me), {sample()});
                if (!loaded(home))
                    return false;
                home.inbox->deleteMessageAt(0);
                // The question is answered only once it is fully open. A successful wait also
                // proves that the dialog can be found, which is why the call to finish below uses
                // find() without a test.
                if (!Stage::waitUntil([&] {
                        auto *dialog = find(home, "deleteConfirmation");
                        return dialog && dialog->property("opened").toBool();
                    }))
                    return false;
                // As "删除" does: the dialog closes and answers.
                QMetaObject::invokeMethod(find(home, "deleteConfirmation"), "finish",
                                          Q_ARG(bool, true));
                // Deletion and failure both end in a notice, so the same wait serves for each of
                // the answers.
                return noticeShown(home);
            }};
}

// The control named `name` with keyboard focus, as after walking there with Tab.
QQuickItem *focusOn(Stage &stage, const Home &home, const char *name)
{
    // The cast gives null for objects that are not items, such as popups. The result is null too
    // if the window is never exposed or the focus ends up elsewhere, so a non-null result means
    // the control really has the focus.
    auto *item = qobject_cast<QQuickItem *>(find(home, name));
    if (!item || !Stage::waitUntil([&] { return stage.window().isExposed(); }))
        return nullptr;
    stage.window().requestActivate();
    item->forceActiveFocus(Qt::TabFocusReason);
    return item->hasActiveFocus() ? item : nullptr;
}

// Controls below the list are reached with the list scrolled to its end.
Shot focusShot(const char *name, QSize size, const char *focused, bool listEnd = false)
{
    return {QString::fromLatin1(name), size, [=](Stage &stage) {
                const Home home = showHome(stage, Answer::json(200, me), {sample()});
                if (!loaded(home) || (listEnd && !showListEnd(home)))
                    return false;
                // showListEnd() settles before it scrolls, not after. This second settle lets the
                // scrolled list come to rest before a control below it is given focus.
                Stage::settle();
                return focusOn(stage, home, focused) != nullptr;
            }};
}

// An icon button's tip, shown by keyboard focus.
Shot tipShot(const char *name, QSize size, const char *button,
             HomeController::Section section = HomeController::Section::Messages)
{
    return {QString::fromLatin1(name), size, [=](Stage &stage) {
                const Home home = showHome(stage, Answer::json(200, me), {sample()});
                // Safe ahead of loaded(), because the controller is set even without a page. The
                // section has to be switched before focusOn(), since a button such as copyButton
                // is looked for in the section on show.
                home.controller->setSection(section);
                if (!loaded(home))
                    return false;
                Stage::settle();
                QQuickItem *item = focusOn(stage, home, button);
                // The tip is reached in three steps, each of which may lag behind the focus: the
                // button's loader, the item it makes, and that item's opened property. A null at
                // any step just means another try.
                return item && Stage::waitUntil([&] {
                           auto *loader =
                               item->findChild<QObject *>(QStringLiteral("toolTipLoader"));
                           auto *tip =
                               loader ? loader->property("item").value<QObject *>() : nullptr;
                           return tip && tip->property("opened").toBool();
                       });
            }};
}

// Press includes the hover: pointAt() sends the move in both cases and adds the button press only
// for this one.
enum class Pointer
{
    Hover,
    Press,
};

// The pointer over the middle of `item`, perhaps with its button held.
void pointAt(Stage &stage, QQuickItem *item, Pointer pointer)
{
    // The item's centre is turned into window coordinates, so an unscaled 100 × 40 item at (200,
    // 300) is pointed at in (250, 320). An item that has not been laid out yet would give a wrong
    // point, hence the settle in pointerShot() beforehand.
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = stage.window().mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // The event goes straight to the window and is handled before sendEvent() returns, so the real
    // cursor plays no part and the hover is in place before a press follows.
    QGuiApplication::sendEvent(&stage.window(), &move);
    if (pointer == Pointer::Press) {
        // No release is sent, which keeps the item pressed while the shot is taken.
        QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QGuiApplication::sendEvent(&stage.window(), &press);
    }
}

// `pointer` on the second tile, or on the control named `name`.
Shot pointerShot(const char *name, const char *target, Pointer pointer)
{
    return {QString::fromLatin1(name), wide, [=](Stage &stage) {
                const Home home = showHome(stage, Answer::json(200, me), {sample()});
                if (!loaded(home))
                    return false;
                Stage::settle();
                QQuickItem *item = nullptr;
                if (target) {
                    item = qobject_cast<QQuickItem *>(find(home, target));
                } else {
                    // itemAtIndex() counts from 0, so 1 is the second message. It gives null when
                    // the list holds no item for that row, and slot then stays null.
                    QQuickItem *slot = nullptr;
                    QMetaObject::invokeMethod(find(home, "messageList"), "itemAtIndex",
                                              Q_RETURN_ARG(QQuickItem *, slot), Q_ARG(int, 1));
                    // The item found for a row is a wrapper whose second visual child is taken as
                    // the tile. With fewer than two children the result is null and the shot
                    // fails, so a change to the list's delegate has to be matched here.
                    item =
                        slot && slot->childItems().size() > 1 ? slot->childItems().at(1) : nullptr;
                }
                if (!item)
                    return false;
                pointAt(stage, item, pointer);
                return true;
            }};
}

// The home screen of a user whose record is `user` (the `data` member).
Shot userShot(const char *name, QSize size, const char *user,
              HomeController::Section section = HomeController::Section::Messages)
{
    return {QString::fromLatin1(name), size, [=](Stage &stage) {
                // The user text must be a complete JSON object: {"account":"1"} becomes
                // {"data":{"account":"1"}}.
                const QByteArray record = QByteArray(R"({"data":)") + user + "}";
                const Home home = showHome(stage, Answer::json(200, record), {sample()});
                home.controller->setSection(section);
                return loaded(home);
            }};
}

// A pop-up menu opened by a click on the control named `opener`.
Shot menuShot(const char *name, QSize size, const char *opener, bool byKeyboard)
{
    return {QString::fromLatin1(name), size, [=](Stage &stage) {
                const Home home = showHome(stage, Answer::json(200, me), {sample()});
                if (!loaded(home))
                    return false;
                Stage::settle();
                // The button is focused in both cases, but the keyboard path depends on it: the
                // key events below go to the window, which passes them to the item that has the
                // focus.
                QQuickItem *button = focusOn(stage, home, opener);
                if (!button)
                    return false;
                if (byKeyboard) {
                    // A Qt Quick button clicks when Space is released, so a press alone would
                    // leave it held down and the menu closed.
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier,
                                    QStringLiteral(" "));
                    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier,
                                      QStringLiteral(" "));
                    QGuiApplication::sendEvent(&stage.window(), &press);
                    QGuiApplication::sendEvent(&stage.window(), &release);
                } else {
                    // Emits the button's clicked signal directly. No pointer event is involved, so
                    // the button takes on no hover or pressed look.
                    QMetaObject::invokeMethod(button, "clicked");
                }
                QObject *menu = nullptr;
                if (!Stage::waitUntil([&] {
                        // The menu is found by its class and not by an object name, so one helper
                        // serves every opener. inherits() compares class names as text, which
                        // spares a private Qt header for QQuickMenu.
                        const auto menus = home.page->findChildren<QObject *>();
                        for (QObject *object : menus)
                            if (object->inherits("QQuickMenu") &&
                                object->property("opened").toBool())
                                menu = object;
                        return menu != nullptr;
                    }))
                    return false;
                // The settle lets the open menu take the focus first, so that Down reaches the
                // menu and moves to an item in it. Sent too early, the key would still go to the
                // button.
                if (byKeyboard) {
                    Stage::settle();
                    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                    QGuiApplication::sendEvent(&stage.window(), &down);
                }
                return true;
            }};
}

} // namespace

// Each entry stores its lambda for later, but the arguments are worked out now: the messages made
// by oneMessage() are dated from the call of this function, whereas sample() inside a lambda is
// dated from the run of the shot.
QList<Shot> homeShots()
{
    return {
        {QStringLiteral("home-loading"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::hold(), {sample()});
             // Checked at once and without a wait, as letting events run could deliver answers and
             // end the loading state that the shot is about.
             return home.page && home.inbox->isLoading();
         }},
        {QStringLiteral("home-connection-error-wide"), wide,
         [](Stage &stage) {
             // Only the request for the user is cut off; the message list would be answered. The
             // shot relies on the inbox reporting that as a failure of its own.
             const Home home = showHome(stage, Answer::close(), {sample()});
             return home.page && Stage::waitUntil([&] { return home.inbox->hasFailed(); });
         }},
        {QStringLiteral("home-connection-error-narrow"), narrow,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::close(), {sample()});
             return home.page && Stage::waitUntil([&] { return home.inbox->hasFailed(); });
         }},
        loadedShot("home-messages-wide", wide),
        loadedShot("home-messages-narrow", narrow),
        // Between the two thresholds: side bar, but a compact search bar.
        loadedShot("home-messages-compact-search-bar", QSize(1000, 800)),
        {QStringLiteral("home-empty-wide"), wide,
         [](Stage &stage) {
             // All three totals are 0, which describes an inbox that holds nothing. The filtered
             // shot below keeps 42 as the total of the whole inbox instead.
             return loaded(
                 showHome(stage, Answer::json(200, me), {Answer::json(200, page({}, 0, 0, 0))}));
         }},
        {QStringLiteral("home-empty-filtered-narrow"), narrow,
         [](Stage &stage) {
             // The first answer fills the list and the second meets the request that the unread
             // filter sets off. Waiting for a count of 0 makes sure the second has arrived, since
             // the first leaves 8.
             const Home home = showHome(stage, Answer::json(200, me),
                                        {Answer::json(200, page(sampleMessages(), 42, 42, 3)),
                                         Answer::json(200, page({}, 0, 42, 0))});
             if (!loaded(home))
                 return false;
             home.inbox->setUnreadFilter(true);
             return Stage::waitUntil(
                 [&] { return !home.inbox->isLoading() && home.inbox->messages()->count() == 0; });
         }},
        {QStringLiteral("home-load-more-wide"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             return loaded(home) && showListEnd(home);
         }},
        {QStringLiteral("home-loading-more-wide"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample(), Answer::hold()});
             if (!loaded(home))
                 return false;
             home.inbox->loadMore();
             // Asked twice because showListEnd() settles and so lets events run in between. The
             // second test confirms that the held request is still pending when the shot is taken.
             return home.inbox->isLoadingMore() && showListEnd(home) && home.inbox->isLoadingMore();
         }},
        {QStringLiteral("home-filters-applied-wide"), wide,
         [](Stage &stage) { return applyFilters(showFilteringHome(stage)); }},
        // The compact bar with filters applied: the more-filters button active.
        {QStringLiteral("home-more-filters-active-narrow"), narrow,
         [](Stage &stage) { return applyFilters(showFilteringHome(stage)); }},
        {QStringLiteral("home-level-menu-wide"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             auto *selector = find(home, "levelSelector");
             // The selector's popup property holds the drop-down, as in a ComboBox. Opening it
             // directly leaves the selector without a pressed or focused look from a click.
             auto *popup = selector ? selector->property("popup").value<QObject *>() : nullptr;
             if (!popup || !QMetaObject::invokeMethod(popup, "open"))
                 return false;
             return Stage::waitUntil([&] { return popup->property("opened").toBool(); });
         }},
        {QStringLiteral("home-level-menu-sheet-narrow"), narrow,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             // Two popups open in turn, the sheet and then the level list inside it. The loader's
             // show() has to come before the sheet is looked up, as the sheet does not exist until
             // then.
             auto *loader = find(home, "filterSheetLoader");
             if (!loader || !QMetaObject::invokeMethod(loader, "show"))
                 return false;
             auto *sheet = find(home, "filterSheet");
             if (!sheet || !Stage::waitUntil([&] { return sheet->property("opened").toBool(); }))
                 return false;
             // Lets the opened sheet come to rest, so the level list opens against a selector that
             // is already in its final place.
             Stage::settle();
             auto *selector = sheet->findChild<QObject *>(QStringLiteral("sheetLevelSelector"));
             auto *popup = selector ? selector->property("popup").value<QObject *>() : nullptr;
             if (!popup || !QMetaObject::invokeMethod(popup, "open"))
                 return false;
             return Stage::waitUntil([&] { return popup->property("opened").toBool(); });
         }},
        {QStringLiteral("home-account-wide"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             home.controller->setSection(HomeController::Section::Account);
             return loaded(home);
         }},
        {QStringLiteral("home-account-narrow-notice"), narrow,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             home.controller->setSection(HomeController::Section::Account);
             if (!loaded(home))
                 return false;
             // The copy goes to the fake clipboard handed over in startHome(), so taking this shot
             // leaves the desktop's own clipboard alone.
             home.controller->copyAccount();
             return Stage::waitUntil([&] {
                 auto *notice = find(home, "notice");
                 return notice && notice->property("shown").toBool();
             });
         }},
        {QStringLiteral("home-message-dialog"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             // Row 0 is the unread m1, so opening it also sends a read request, which the route
             // set in startHome() answers with success.
             home.inbox->openMessageAt(0);
             return Stage::waitUntil([&] {
                 auto *dialog = find(home, "messageDialog");
                 return dialog && dialog->property("opened").toBool();
             });
         }},
        dialogShot("home-message-dialog-long-narrow", narrow,
                   oneMessage("", longBody, "warning", false)),
        dialogShot("home-message-dialog-warning", wide,
                   oneMessage("磁盘使用率达到 86%",
                              "服务器 web-02 的 /var 分区使用率已超过提醒阈值。", "warning")),
        dialogShot("home-message-dialog-error", wide,
                   oneMessage("支付回调失败",
                              "订单 20240307-118 的回调连续 3 次返回 502，请检查网关。", "error")),
        deleteShot("home-delete-confirmation-wide", wide,
                   oneMessage("证书将在 14 天后到期", "api.example.com 的 TLS 证书将于下月初到期。",
                              "warning")),
        deleteShot("home-delete-confirmation-untitled", narrow,
                   oneMessage("", "打开链接查看你的本周数据摘要。", "")),
        // The width thresholds: side bar from 900, full search bar from 680
        // of the panel's own width; and the smallest window.
        loadedShot("home-messages-900", QSize(900, 800)),
        loadedShot("home-messages-899", QSize(899, 800)),
        // 736 - 2 × (14 margin + 14 padding) leaves the bar 680.
        loadedShot("home-search-bar-680", QSize(736, 800)),
        loadedShot("home-search-bar-679", QSize(735, 800)),
        loadedShot("home-messages-minimum", QSize(360, 560)),
        {QStringLiteral("home-delete-confirmation-narrow"), narrow,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             home.inbox->deleteMessageAt(1);
             return Stage::waitUntil([&] {
                 auto *dialog = find(home, "deleteConfirmation");
                 return dialog && dialog->property("opened").toBool();
             });
         }},
        {QStringLiteral("home-filter-sheet-narrow"), narrow,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             // The one scripted answer repeats whatever the query says, so the list behind the
             // sheet stays at its 8 messages even with a source text set.
             home.inbox->setSourceText(QStringLiteral("监控"));
             // The sheet is made when first shown.
             auto *loader = find(home, "filterSheetLoader");
             if (!loader || !QMetaObject::invokeMethod(loader, "show"))
                 return false;
             auto *sheet = find(home, "filterSheet");
             if (!sheet)
                 return false;
             // Set on the sheet and not through setLevelFilter(), so the level shows as picked
             // there without being applied to the inbox.
             sheet->setProperty("pendingLevel", QStringLiteral("warning"));
             return Stage::waitUntil([&] { return sheet->property("opened").toBool(); });
         }},
        {QStringLiteral("home-keyboard-focus-wide"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             auto *panel = find(home, "messagesPanel");
             // The panel hands the focus to the list first; the cursor is moved within it only
             // after that has worked.
             if (!panel || !QMetaObject::invokeMethod(panel, "focusList"))
                 return false;
             QMetaObject::invokeMethod(find(home, "messageList"), "moveCursor", Q_ARG(int, 1));
             return true;
         }},
        {QStringLiteral("home-button-tip-wide"), wide,
         [](Stage &stage) {
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             // Keyboard focus shows a button's tip, made at that moment.
             auto *button = qobject_cast<QQuickItem *>(find(home, "refreshButton"));
             if (!button)
                 return false;
             button->forceActiveFocus(Qt::TabFocusReason);
             // Focus is not tested separately here: the tip opening is itself the sign that it
             // arrived.
             return Stage::waitUntil([&] {
                 auto *loader = button->findChild<QObject *>(QStringLiteral("toolTipLoader"));
                 auto *tip = loader ? loader->property("item").value<QObject *>() : nullptr;
                 return tip && tip->property("opened").toBool();
             });
         }},
        menuShot("home-account-menu-wide", wide, "accountChip", false),
        menuShot("home-header-menu-narrow", narrow, "headerMenuButton", false),
        menuShot("focus-ring-menu-item", wide, "accountChip", true),
        {QStringLiteral("home-load-more-failed-notice-wide"), wide,
         [](Stage &stage) {
             // The list itself loads; only the request for more meets the closed connection. The
             // messages therefore stay on show behind the notice.
             const Home home = showHome(stage, Answer::json(200, me), {sample(), Answer::close()});
             if (!loaded(home) || !showListEnd(home))
                 return false;
             home.inbox->loadMore();
             return noticeShown(home);
         }},
        {QStringLiteral("home-mark-read-failed-notice-narrow"), narrow,
         [](Stage &stage) {
             // startHome() routes m1/read to a success, so the refusal is routed only after
             // showHome(). The shot relies on the later route for a path taking over from the
             // earlier one.
             const Home home = showHome(stage, Answer::json(200, me), {sample()});
             if (!loaded(home))
                 return false;
             // Opening an unread message marks it read first: deleted meanwhile
             // on another device, it is refused.
             stage.server().route(
                 "POST", "/api/v1/messages/m1/read",
                 Answer::json(404, R"({"error":{"message":"消息不存在或已被删除"}})"));
             home.inbox->openMessageAt(0);
             return noticeShown(home);
         }},
        deleteNoticeShot("home-deleted-notice-wide", wide, Answer::json(200, R"({"data":{}})")),
        deleteNoticeShot("home-delete-failed-notice-narrow", narrow,
                         Answer::json(404, R"({"error":{"message":"消息不存在或已被删除"}})")),
        deleteNoticeShot("home-delete-unavailable-notice-wide", wide, Answer::close()),
        saveFailedShot("home-save-failed-notice-narrow", narrow),
        tipShot("home-search-tip-narrow", narrow, "messageSearchButton"),
        tipShot("home-more-filters-tip-narrow", narrow, "messageMoreFilters"),
        tipShot("home-more-tip-narrow", narrow, "headerMenuButton"),
        tipShot("home-copy-tip-wide", wide, "copyButton", HomeController::Section::Account),
        focusShot("focus-ring-unread-tab", wide, "unreadOption"),
        focusShot("focus-ring-level-box", wide, "levelSelector"),
        // "清除" is there while a filter is applied.
        {QStringLiteral("focus-ring-text-button"), wide,
         [](Stage &stage) {
             // The fixed sample would not do here, because applyFilters() waits for exactly two
             // messages and needs a service that really filters.
             const Home home = showFilteringHome(stage);
             if (!applyFilters(home))
                 return false;
             Stage::settle();
             return focusOn(stage, home, "clearButton") != nullptr;
         }},
        focusShot("focus-ring-filled-button", wide, "applyButton"),
        focusShot("focus-ring-outlined-button", wide, "loadMoreButton", true),
        focusShot("focus-ring-icon-button", narrow, "messageSearchButton"),
        focusShot("focus-ring-nav-item", wide, "accountNavItem"),
        focusShot("focus-ring-bottom-nav-item", narrow, "accountDestination"),
        focusShot("focus-ring-account-chip", wide, "accountChip"),
        pointerShot("home-tile-hover-wide", nullptr, Pointer::Hover),
        pointerShot("home-tile-pressed-wide", nullptr, Pointer::Press),
        pointerShot("home-tab-hover-wide", "unreadOption", Pointer::Hover),
        pointerShot("home-tab-pressed-wide", "unreadOption", Pointer::Press),
        userShot("home-name-from-email-wide", wide,
                 R"({"account":"8052931746","display_name":" ","email":"ann.lee@example.com"})"),
        userShot("home-name-default-narrow", narrow, R"({"account":"8052931746"})",
                 HomeController::Section::Account),
        // Neither name nor e-mail: the side bar's chip says "Tesmo用户", "T".
        userShot("home-name-default-wide", wide, R"({"account":"8052931746"})"),
        userShot(
            "home-long-name-wide", wide,
            R"({"account":"8052931746","display_name":"Alexandria Montgomery-Wellington（星河商城运营中心）"})"),
        userShot(
            "home-long-name-narrow", narrow,
            R"({"account":"8052931746","display_name":"Alexandria Montgomery-Wellington（星河商城运营中心）"})"),
    };
}

} // namespace tesmo::screenshots
