/*
 * Brings a server to the state a demonstration needs and returns the credentials for it. The
 * account and the application are looked up and made separately, so a run that finds one of them
 * still creates the other. The sample messages are delivered together with a new account, so
 * restarts do not pile up copies.
 */
#include "demo/demo_seed.h"

#include "routes/service_server.h"

namespace tesmo::service::demo {

namespace {

// `level` is plain ASCII while the other fields are UTF-8, which is why seed() converts them
// differently.
struct Sample
{
    const char *title;
    const char *body;
    const char *level;
    const char *source;
};

const Sample samples[] = {
    {"欢迎使用 Tesmo", "这是你的第一条消息。打开它即标记为已读，也可以在这里删除。", "info",
     "Tesmo"},
    {"部署完成", "服务 web-frontend 已成功部署到生产环境（版本 2.4.1）。", "success", "持续集成"},
    {"磁盘空间不足", "服务器 db-01 的 /var 分区已使用 91%，请尽快清理。", "warning", "监控中心"},
    {"支付回调失败", "订单 20240117-0042 的支付回调连续 3 次返回 500。", "error", "订单系统"},
    {"每周报告已生成", "本周共收到 128 条通知，其中 4 条为告警。", "info", "周报机器人"},
    {"证书即将过期", "域名 example.test 的 TLS 证书将在 7 天后过期。", "warning", "监控中心"},
};

} // namespace

DemoCredentials seed(ServiceServer &server)
{
    Store &store = server.store();
    DemoCredentials result;
    result.email = email;
    result.password = password;
    result.clientId = clientId;
    result.redirectUri = redirectUri;

    std::optional<User> user = store.users().byEmail(email);
    if (!user) {
        user = server.createUser(username, email, QStringLiteral("演示用户"), password);
        // Oldest first, so the welcome message ends up at the top of the list.
        for (auto it = std::rbegin(samples); it != std::rend(samples); ++it)
            server.deliver(user->id, QString::fromUtf8(it->title), QString::fromUtf8(it->body),
                           QString::fromLatin1(it->level), QString::fromUtf8(it->source));
        result.created = true;
    }
    // `user` is set on both paths, found by its email or just created.
    result.account = user->account;

    if (store.applications().byClientId(clientId)) {
        result.sendingKey = server.reissueSendingKey(clientId).value_or(QString());
    } else {
        result.sendingKey =
            server
                .registerApplication(QStringLiteral("Tesmo 演示应用"),
                                     QStringLiteral("用于体验授权登录和消息发送的示例应用"),
                                     {redirectUri}, clientId)
                .sendingKey;
        // Set here too, so `created` means that the account, the application or both were made in
        // this run.
        result.created = true;
    }
    return result;
}

} // namespace tesmo::service::demo
