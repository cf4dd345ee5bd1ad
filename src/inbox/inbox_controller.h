#pragma once

#include "records.h"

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
class Clipboard;
class MessageEventStream;
class MessageListModel;
class NotificationService;
class Session;
class WakeMonitor;

// The signed-in user's inbox: the user record, the loaded pages of messages
// with the applied filters, three counters kept true to every local change,
// and the one live event stream merged into the list. Owns the stream and
// its reconnect timer.
class InboxController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the home page")
    Q_MOC_INCLUDE("message_list_model.h")

    // Whole-screen states: first load under way, failed, loaded.
    Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ hasFailed NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

    // The user record, read as the views need it.
    Q_PROPERTY(QString account READ account NOTIFY userChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY userChanged)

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
    static constexpr std::chrono::seconds reconnectDelay{5};

    InboxController(ApiClient &client, Session &session, Clipboard &clipboard,
                    NotificationService &notifications, WakeMonitor &wake,
                    QObject *parent = nullptr);
    ~InboxController() override;

    // Runs the first load, then connects the live stream.
    void start();

    bool isLoading() const { return !m_me && !m_error; }
    bool hasFailed() const { return m_error != nullptr; }
    QString errorMessage() const;
    QString account() const;
    QString displayName() const;
    QString initial() const;
    const std::optional<User> &me() const { return m_me; }

    MessageListModel *messages() const { return m_messages; }
    int total() const { return m_total; }
    int allTotal() const { return m_allTotal; }
    int unreadTotal() const { return m_unreadTotal; }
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

    // Operations. The invokables start the coroutines below and return.
    Q_INVOKABLE void load();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void applyTextFilters();
    Q_INVOKABLE void setLevelFilter(const QString &level);
    Q_INVOKABLE void setUnreadFilter(bool unreadOnly);
    Q_INVOKABLE void clearFilters();
    // The message at `row` of the list.
    Q_INVOKABLE void openMessageAt(int row);
    Q_INVOKABLE void deleteMessageAt(int row);
    Q_INVOKABLE void copyAccount();

    QCoro::Task<> reload();
    QCoro::Task<> fetchMore();
    // Marks the message read when unread, then shows it; ends when the
    // message dialog is closed.
    QCoro::Task<> openMessage(Message message);
    // Asks, deletes on the service, removes it locally; true when deleted.
    QCoro::Task<bool> deleteMessage(Message message);

    // The view's answers to the requests below.
    Q_INVOKABLE void answerDeleteConfirmation(bool confirmed);
    Q_INVOKABLE void messageDialogClosed();

    // Whether the live stream is listened to.
    bool isConnected() const;
    bool isReconnectPending() const { return m_reconnectTimer.isActive(); }
    // Time left of the pending reconnection, none when none is pending.
    std::optional<std::chrono::milliseconds> reconnectRemaining() const;
    // Runs the pending reconnection now, as its timer would; false when none
    // is pending. For tests, which need not wait five seconds.
    bool fireReconnectTimer();

    // Cut to at most `limit` user-perceived characters.
    static QString limitText(const QString &text, int limit);
    // The display name and its avatar initial, with their fallbacks.
    static QString displayNameOf(const std::optional<User> &user);
    static QString initialOf(const QString &name);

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
    // A transient notice at the bottom of the window; `icon` names a glyph.
    void notice(const QString &text, const QString &icon);

private:
    QCoro::Task<> startRealtime();
    void connectRealtime();
    void scheduleReconnect();
    QCoro::Task<> reconnect();
    void onMessage(const tesmo::MessageEvent &event);
    bool matchesActiveFilters(const Message &message) const;
    void removeMessage(const QString &id);
    void setError(std::exception_ptr error);
    void setLoadingMore(bool loadingMore);
    void setCounts(int total, int allTotal, int unreadTotal, int page);
    // Applies the filters when they differ from the applied ones; true when they did.
    bool applyFilters(const QString &level, bool unreadOnly);
    // The stream died unseen (sleep, network change): take the reconnect path.
    void restartRealtime();

    ApiClient &m_client;
    Session &m_session;
    Clipboard &m_clipboard;
    NotificationService &m_notifications;

    std::optional<User> m_me;
    MessageListModel *m_messages = nullptr;
    std::exception_ptr m_error;
    bool m_unreadOnly = false;
    QString m_query;
    QString m_source;
    QString m_level;
    int m_total = 0;
    int m_allTotal = 0;
    int m_unreadTotal = 0;
    int m_page = 1;
    bool m_loadingMore = false;
    quint64 m_loadGeneration = 0;
    QString m_searchText;
    QString m_sourceText;

    QPointer<MessageEventStream> m_subscription;
    QTimer m_reconnectTimer;
    bool m_disposed = false;

    // The view's pending answers; a newer request answers the older one false.
    struct Pending;
    std::unique_ptr<Pending> m_pending;
};

} // namespace tesmo
