// The dashboard's actions on the member's computers: connection repair,
// hardware restart, the member's own names and the pages of orders and
// renewals. Each is bound to the sign-in it started under.
#include "orvo/orvo_controller.h"

#include "platform/clock.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {
namespace {

using nlohmann::ordered_json;

constexpr int kRepairPollMs = 5000;
// Ten minutes at one poll every five seconds comes to about 120 polls at most.
constexpr qint64 kRepairLimitMs = 600000;
constexpr int kMemberPageSize = 10;

const QString kNoPermission = QStringLiteral("目前沒有這台電腦的有效操作權限");

// A missing key, a value that is no string and an object that is none all give an empty string, so
// callers need to test only for emptiness.
QString textOf(const ordered_json &object, const char *key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// What the member reads while the service works on a repair; none for a
// state that is not a running one.
std::optional<QString> runningRepairText(const QString &state) {
    if (state == QLatin1String("Checking")) return QStringLiteral("正在檢查這台電腦…");
    if (state == QLatin1String("Installing")) return QStringLiteral("正在安裝遠端程式，請稍候…");
    if (state == QLatin1String("RotatingCredentials")) return QStringLiteral("正在修正遠端連線…");
    if (state == QLatin1String("AwaitingSync")) return QStringLiteral("正在同步新的連線資料…");
    return std::nullopt;
}

// Expects a state that is neither running nor Succeeded. An empty or unknown one gets the last
// text, which calls the outcome unconfirmed rather than failed.
QString endedRepairMessage(const QString &state) {
    if (state == QLatin1String("Offline")) return QStringLiteral("電腦目前離線，請確認開機及網路後再試。");
    if (state == QLatin1String("Failed")) return QStringLiteral("修正未完成，請聯絡客服協助。");
    if (state == QLatin1String("TimedOut")) return QStringLiteral("修正逾時，請聯絡客服確認設備狀態。");
    if (state == QLatin1String("Cancelled")) return QStringLiteral("設備分配或修復條件已變更，請重新整理。");
    return QStringLiteral("修正狀態尚未確認，請稍後重新開啟修正連線查詢。");
}

// Each status other than 0 is a restart that did not go out, or may have.
QString rebootFailure(std::optional<qint64> status) {
    // A missing status becomes the smallest qint64, which matches no case, so it shares the
    // default text that warns against sending the restart again at once.
    switch (status.value_or(std::numeric_limits<qint64>::min())) {
    case -1:
        return QStringLiteral("設備服務回報重開失敗，請聯絡客服");
    case 2:
        return QStringLiteral("設備目前不在線上，請聯絡客服");
    case -2:
        return QStringLiteral("設備服務設定異常，請聯絡客服");
    case -3:
        return QStringLiteral("設備綁定異常，請聯絡客服");
    default:
        return QStringLiteral("重開結果未確認，請先確認設備狀態，勿立即重送");
    }
}

// The service's answer had a shape no client can read.
OrvoError malformedAnswer(OrvoApi &api) {
    // Records the failure but returns the error instead of throwing it; the throw stands at the
    // caller.
    api.failureLog().record(OrvoFailure::parsing, 200);
    return OrvoError(orvoFailureMessage(OrvoFailure::parsing), -1, {}, 200, OrvoFailure::parsing);
}

} // namespace

// The pointer leads into computers_ and goes stale when that array is replaced, so callers take
// what they need from it before their first co_await. A row without a computerId compares as null
// and does not match.
const ordered_json *OrvoController::row(qint64 computerId) const {
    for (const auto &r : computers_)
        if (r.is_object() && r.value("computerId", ordered_json()) == computerId) return &r;
    return nullptr;
}

// Passes only a 401 of the sign-in g on to failure(). A late 401 from an earlier sign-in is
// dropped, so it cannot disturb the present one; other errors are left to the caller, who gets
// them rethrown.
void OrvoController::actionFailure(const std::exception_ptr &e, const QString &g) {
    if (generation_ != g) return;
    const auto err = orvoErrorIn(e);
    if (err && err->status() == 401) failure(e);
}

// Starts the repair, polls until its state ends, then reloads the computers under the same
// sign-in. It returns normally only after Succeeded and the reload; every other outcome is thrown
// once the busy mark has been dealt with.
QCoro::Task<void> OrvoController::repairConnection(qint64 computerId, std::function<void(const QString &)> progress) {
    const ordered_json *computer = signedIn_ ? row(computerId) : nullptr;
    // A row that does not say may be repaired.
    if (!computer || computer->value("canRepair", ordered_json()) == false) throw OrvoError::refusal(kNoPermission);
    // One repair at a time for each computer: the id stays in repairing_ until the end of this
    // call, and changed() lets the views show it.
    if (repairing_.count(computerId)) throw OrvoError::refusal(QStringLiteral("這台電腦正在修正連線"));
    repairing_.insert(computerId);
    emit changed();

    QPointer<OrvoController> self(this);
    const QString g = generation_;
    auto say = [&progress](const QString &text) {
        if (progress) progress(text);
    };
    // Needed after each co_await before members are used: the controller may be destroyed or the
    // sign-in replaced meanwhile. self is tested first because current() reads the controller.
    auto stillSignedIn = [&] {
        if (!self || !current(g)) throw OrvoError::refusal(QStringLiteral("登入狀態已變更"));
    };
    std::exception_ptr error;
    try {
        say(QStringLiteral("正在檢查這台電腦…"));
        auto started =
            api_->request(QStringLiteral("/api/remote/repair/start"), ordered_json{{"computerId", computerId}});
        ordered_json answer = co_await started;
        stillSignedIn();
        // The limit counts from the answer to the start request, not from the call.
        const qint64 deadline = clock_->nowMs() + kRepairLimitMs;
        for (;;) {
            // Also covers the status poll awaited at the end of the previous round.
            stillSignedIn();
            const QString state = textOf(answer, "state");
            // Must come before runningRepairText(), which does not know Succeeded and would have
            // it treated as a failed end.
            if (state == QLatin1String("Succeeded")) break;
            const auto running = runningRepairText(state);
            if (!running) throw OrvoError::refusal(endedRepairMessage(state));
            // Read anew from each answer, so the next poll names the repair the service last
            // reported.
            const QString repairId = textOf(answer, "repairId");
            if (repairId.isEmpty()) throw OrvoError::refusal(QStringLiteral("修正回應不完整，請聯絡客服"));
            say(*running);
            // Tested after the state, so a success that arrives past the deadline still counts.
            if (clock_->nowMs() > deadline)
                throw OrvoError::refusal(QStringLiteral("仍在等待修正結果，請稍後重新開啟修正連線查詢。"));
            co_await delayOn(*clock_, kRepairPollMs);
            stillSignedIn();
            auto polled = api_->request(QStringLiteral("/api/remote/repair/status"),
                                        ordered_json{{"computerId", computerId}, {"repairId", repairId.toStdString()}});
            answer = co_await polled;
        }
        say(QStringLiteral("修正已完成，正在更新連線資料…"));
        auto loaded = load(g);
        co_await loaded;
        stillSignedIn();
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        if (error) actionFailure(error, g);
        // The busy mark belongs to the sign-in that set it. If generation_ has moved on, this call
        // leaves the set alone, since it may now hold marks of the new sign-in.
        if (generation_ == g) {
            repairing_.erase(computerId);
            emit changed();
        }
    }
    if (error) std::rethrow_exception(error);
}

QCoro::Task<QString> OrvoController::reboot(qint64 computerId) {
    const ordered_json *computer = signedIn_ ? row(computerId) : nullptr;
    // Stricter than a repair: canConnect must be present and true, so a row that does not say is
    // refused.
    if (!computer || computer->value("canConnect", ordered_json()) != true) throw OrvoError::refusal(kNoPermission);
    // Copied here because the row may be replaced while the request is under way.
    const ordered_json number = computer->value("number", ordered_json());

    QPointer<OrvoController> self(this);
    const QString g = generation_;
    std::exception_ptr error;
    QString notice;
    try {
        // Stays empty unless the answer holds an integer status. Empty differs from 0, so an
        // unclear answer ends in the unconfirmed text below and not in the success notice.
        std::optional<qint64> status;
        try {
            auto sent = api_->request(QStringLiteral("/rebootComputer"), ordered_json{{"code", number}});
            const ordered_json answer = co_await sent;
            auto it = answer.find("status");
            if (it != answer.end() && it->is_number_integer()) status = it->get<qint64>();
        } catch (const OrvoError &e) {
            // A plain answer of the device service with a status the client
            // does not know: the restart may have gone out all the same.
            if (e.httpStatus() != 200 || e.status() != 200) throw;
        }
        if (!self || !current(g)) throw OrvoError::refusal(QStringLiteral("登入狀態已變更，請先確認設備狀態"));
        if (status != 0) throw OrvoError::refusal(rebootFailure(status));
        // Reached only after status 0, so the tabs are not told of a restart that was refused or
        // is uncertain.
        if (memberTabs_) memberTabs_->restartComputer(computerId);
        notice = QStringLiteral("已送出硬體重開指令，請等待約 1 分鐘後再連線。");
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (self) actionFailure(error, g);
        std::rethrow_exception(error);
    }
    co_return notice;
}

// The caller passes the account it began under; if another has signed in since, or the computer
// has left the list, nothing is sent.
QCoro::Task<void> OrvoController::renameComputer(qint64 computerId, QString alias, QString account) {
    if (!signedIn_ || account != account_ || !row(computerId))
        throw OrvoError::refusal(QStringLiteral("登入或電腦分配已變更，請關閉後重新操作"));
    QPointer<OrvoController> self(this);
    const QString g = generation_;
    std::exception_ptr error;
    try {
        auto sent = api_->request(QStringLiteral("/api/remote/computer-alias"),
                                  ordered_json{{"computerId", computerId}, {"alias", alias.trimmed().toStdString()}});
        const ordered_json answer = co_await sent;
        if (!self || !current(g)) throw OrvoError::refusal(QStringLiteral("登入狀態已變更，請重新整理查看名稱"));
        auto named = answer.find("alias");
        // Without a name in the answer the old one stays.
        if (named == answer.end() || !named->is_string()) throw malformedAnswer(*api_);
        // The rows are copied, changed and put in place as a whole. The name stored is the one in
        // the service's answer, which may differ from what was typed.
        ordered_json rows = ordered_json::array();
        for (ordered_json r : computers_) {
            if (r.is_object() && r.value("computerId", ordered_json()) == computerId) r["alias"] = *named;
            rows.push_back(std::move(r));
        }
        computers_ = std::move(rows);
        emit changed();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (self) actionFailure(error, g);
        std::rethrow_exception(error);
    }
}

// Does not throw for a failed request, unlike the actions above: the outcome is left in the member
// fields and announced by changed(). A call made while a page is loading is dropped, not queued.
QCoro::Task<void> OrvoController::loadMember(QString kind, int page) {
    if (!signedIn_ || memberLoading_ || (kind != QLatin1String("orders") && kind != QLatin1String("renewals")))
        co_return;
    QPointer<OrvoController> self(this);
    const QString g = generation_;
    // Cleared before the request, so the first changed() shows an empty loading page instead of
    // the previous kind's rows.
    memberPage_ = page;
    memberRows_ = ordered_json::array();
    memberTotal_ = 0;
    memberLoading_ = true;
    memberError_.clear();
    emit changed();

    std::exception_ptr error;
    try {
        auto asked =
            api_->request(QStringLiteral("/user/%1?page=%2&limit=%3").arg(kind).arg(page).arg(kMemberPageSize));
        const ordered_json answer = co_await asked;
        if (self && generation_ == g) {
            auto rows = answer.find("rows");
            auto count = answer.find("count");
            // A page is taken whole or not at all.
            if (rows == answer.end() || !rows->is_array() || count == answer.end() || !count->is_number() ||
                !std::all_of(rows->begin(), rows->end(), [](const ordered_json &r) { return r.is_object(); }))
                throw malformedAnswer(*api_);
            const double total = count->get<double>();
            memberRows_ = *rows;
            // A count of 12.7 becomes 12 and -3 becomes 0, while 1e20 stops at 1e15, which keeps
            // the conversion within qint64.
            memberTotal_ = std::isfinite(total) && total > 0 ? qint64(std::min(total, 1e15)) : 0;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // After a new sign-in these fields belong to it, so a late answer changes nothing, not even
    // memberLoading_.
    if (!self || generation_ != g) co_return;
    if (error) {
        const auto err = orvoErrorIn(error);
        if (err && err->status() == 401) {
            failure(error);
            co_return;
        }
        memberError_ = err ? err->message() : QStringLiteral("資料載入失敗，請重新整理");
    }
    memberLoading_ = false;
    emit changed();
}

} // namespace velmora
