#pragma once

#include "api/records.h"
#include "common/notice_kind.h"
#include "inbox/live_feed.h"
#include "inbox/message_ledger.h"
#include "inbox/notification_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tesmo {

class ApiClient;
class Clock;
class MessageListModel;
class NotificationService;
class Session;
class Timers;
class WakeMonitor;

// The signed-in user's inbox: the user record, the loaded pages of messages
// with the applied filters, three counters kept true to every change, and the
// user's actions. Every page and every change goes through its MessageLedger;
// its LiveFeed brings the changes.
class InboxController : public QObject, private LiveTarget
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the home page")
    Q_MOC_INCLUDE("inbox/message_list_model.h")

    // Whole-screen states: first load under way, failed, loaded.
    Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ hasFailed NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

    Q_PROPERTY(tesmo::MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(int total READ total NOTIFY countsChanged)
    Q_PROPERTY(int allTotal READ allTotal NOTIFY countsChanged)
    Q_PROPERTY(int unreadTotal READ unreadTotal NOTIFY countsChanged)
    Q_PROPERTY(int page READ page NOTIFY countsChanged)
    // More results exist than are loaded: the load-more control is offered.
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY countsChanged)
    Q_PROPERTY(bool loadingMore READ isLoadingMore NOTIFY loadingMoreChanged)

    // Applied filters.
    Q_PROPERTY(bool unreadOnly READ unreadOnly NOTIFY filtersChanged)
    Q_PROPERTY(QString query READ query NOTIFY filtersChanged)
    Q_PROPERTY(QString source READ source NOTIFY filtersChanged)
    Q_PROPERTY(QString level READ level NOTIFY filtersChanged)
    Q_PROPERTY(bool filtered READ isFiltered NOTIFY filtersChanged)

    // The two texts as typed, applied only by a filter operation. Longer
    // input is cut to searchTextLimit / sourceTextLimit user-perceived
    // characters on entry.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString sourceText READ sourceText WRITE setSourceText NOTIFY sourceTextChanged)

public:
    static constexpr int pageSize = 20;
    static constexpr int searchTextLimit = 200;
    static constexpr int sourceTextLimit = 100;

    InboxController(ApiClient &client, Session &session, NotificationService &notifications,
                    WakeMonitor &wake, const Clock &clock, const Timers &timers,
                    QObject *parent = nullptr);
    ~InboxController() override;

    // Connects the live stream, then runs the first load.
    void start();

    bool isLoading() const { return !m_me && !m_error; }
    bool hasFailed() const { return m_error != nullptr; }
    QString errorMessage() const;
    // The signed-in user's record, once the first page has landed.
    const std::optional<User> &me() const { return m_me; }

    MessageListModel *messages() const { return m_messages; }
    int total() const { return m_ledger.counts().total; }
    int allTotal() const { return m_ledger.counts().all; }
    int unreadTotal() const { return m_ledger.counts().unread; }
    int page() const { return m_page; }
    bool hasMore() const;
    bool isLoadingMore() const { return m_loadingMore; }

    bool unreadOnly() const { return m_unreadOnly; }
    QString query() const { return m_query; }
    QString source() const { return m_source; }
    QString level() const { return m_level; }
    bool isFiltered() const;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString sourceText() const { return m_sourceText; }
    void setSourceText(const QString &text);

    // Operations. Each starts its work and returns; the outcome shows in the
    // properties and signals.
    Q_INVOKABLE void load();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void applyTextFilters();
    Q_INVOKABLE void setLevelFilter(const QString &level);
    Q_INVOKABLE void setUnreadFilter(bool unreadOnly);
    Q_INVOKABLE void clearFilters();
    // The message at `row` of the list.
    Q_INVOKABLE void openMessageAt(int row);
    Q_INVOKABLE void deleteMessageAt(int row);

    // The view's answers to the requests below.
    Q_INVOKABLE void answerDeleteConfirmation(bool confirmed);
    Q_INVOKABLE void messageDialogClosed();

    // Cut to at most `limit` user-perceived characters.
    static QString limitText(const QString &text, int limit);

Q_SIGNALS:
    void stateChanged();
    void userChanged();
    void countsChanged();
    void loadingMoreChanged();
    void filtersChanged();
    void searchTextChanged();
    void sourceTextChanged();

    // Ask the user: the view shows the delete confirmation for `title` and
    // answers with answerDeleteConfirmation() (any dismissal answers false).
    void deleteConfirmationRequested(const QString &title);
    // Show the message dialog for `message` (the roles of MessageListModel
    // by name); the view calls messageDialogClosed() when it closes.
    void messageDialogRequested(const QVariantMap &message);
    // A transient notice at the bottom of the window.
    void notice(const QString &message, tesmo::NoticeKind kind);

private:
    QCoro::Task<> reload();
    // `afterGap`: asked for a stream just (re)connected.
    QCoro::Task<bool> loadFirstPage(bool afterGap);
    QCoro::Task<> fetchMore();
    // Marks the message read when unread, then shows it; ends when the
    // message dialog is closed.
    QCoro::Task<> openMessage(Message message);
    // Asks, deletes on the service, removes it locally; true when deleted.
    QCoro::Task<bool> deleteMessage(Message message);

    // LiveTarget
    QCoro::Task<bool> reloadFirstPage() override;
    void mergeLive(const MessageEvent &event) override;

    // Announces what a first page after time away holds that nobody was
    // told of, asking further pages while every row of one is new.
    QCoro::Task<> announceGap(NotificationService::GapEnd gap, MessageQuery query,
                              QList<Message> items);
    // Asks the service for its figures: a change to a message nothing here
    // knows of cannot be counted otherwise. One at a time; a request made
    // meanwhile asks once more after it.
    QCoro::Task<> recount();
    // The user's own read or delete, confirmed by the service.
    void applyOwn(const MessageChange &change);
    // The model and the counters' signal follow the ledger.
    void publish();
    void publish(const QList<MessageLedger::RowStep> &steps);
    void publishCounts();
    // This inbox still speaks for the signed-in run on the desktop.
    bool announcing() const;
    InboxFilter appliedFilter() const;
    MessageQuery queryFor(int page) const;
    void setLoadingMore(bool loadingMore);
    // Applies the filters when they differ from the applied ones; true when they did.
    bool applyFilters(const QString &level, bool unreadOnly);

    ApiClient &m_client;
    NotificationService &m_notifications;
    const Clock &m_clock;

    std::optional<User> m_me;
    MessageListModel *m_messages = nullptr;
    std::exception_ptr m_error;
    bool m_unreadOnly = false;
    QString m_query;
    QString m_source;
    QString m_level;
    MessageLedger m_ledger;
    InboxCounts m_publishedCounts;
    int m_publishedRows = 0;
    int m_page = 1;
    quint64 m_run = 0;
    bool m_loadingMore = false;
    quint64 m_loadGeneration = 0;
    int m_reloading = 0; // first-page loads under way
    bool m_recounting = false;
    bool m_recountAgain = false;
    QString m_searchText;
    QString m_sourceText;

    LiveFeed *m_live = nullptr;
    bool m_disposed = false;

    // The view's pending answers; a newer request answers the older one false.
    struct Pending;
    std::unique_ptr<Pending> m_pending;
};

} // namespace tesmo
