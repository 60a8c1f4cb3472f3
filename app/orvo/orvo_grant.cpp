// Connection grants: access from the member service, handed to the core,
// which answers a launch token; the computer then opens as a tab, or a
// member session gets new credentials for its next reconnect.
#include "orvo/orvo_controller.h"

#include "platform/json_input.h"

#include <QPointer>

namespace velmora {
namespace {

using nlohmann::ordered_json;

// The retry notice in authorize spells out both the 10 seconds and the 3, so it has to change with
// these constants. Three retries mean at most four requests and 30 seconds of waiting between
// them.
constexpr int kRetryWaitMs = 10000;
constexpr int kMaxRetries = 3;

const QString kExpired = QStringLiteral("連線授權已失效，請重新選擇電腦");

QCoro::Task<ordered_json> requestAccess(QPointer<OrvoApi> api, qint64 computerId) {
    if (!api) throw OrvoError::refusal(QStringLiteral("ORVO 連線已結束"));
    auto answer = api->request(QStringLiteral("/api/remote/access"), ordered_json{{"computerId", computerId}});
    co_return co_await answer;
}

// A missing key, a value that isn't text or an answer that isn't an object gives an empty string
// instead of a type error.
std::string textIn(const ordered_json &answer, const char *key) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The password is not kept beyond the grant.
void wipe(ordered_json &answer) {
    if (auto it = answer.find("password"); it != answer.end() && it->is_string()) {
        // get_ref reaches the stored string itself; get would return a copy, and the zeros would
        // land there.
        auto &text = it->get_ref<std::string &>();
        std::fill(text.begin(), text.end(), '\0');
    }
    answer = ordered_json::object();
}

} // namespace

// Text that doesn't start with "{" passes unchanged, even when empty, so callers handle an empty
// token themselves. Everything that starts with "{" ends in a throw, whether or not it parses or
// names an error.
QString orvoCheckedGrant(const QString &answer) {
    if (!answer.startsWith(QLatin1Char('{'))) return answer;
    ordered_json decoded;
    try {
        decoded = parseJsonInput(answer.toStdString());
    } catch (...) {
        throw OrvoError::refusal(kExpired);
    }
    if (decoded.is_object() && decoded.contains("error") && decoded["error"] == "ORVO session changed")
        throw OrvoError::refusal(QStringLiteral("此電腦的連線資料已變更，請回首頁重新連線"));
    throw OrvoError::refusal(kExpired);
}

// Relies on authorizingComputer_ still being set, as it picks the row that names the tab. An alias
// of blanks trims to nothing and the row's number is used; with no matching row the label stays
// empty.
void OrvoController::openComputer(const QString &peerId, const QString &token) {
    QString label;
    for (const auto &row : computers_) {
        if (!row.is_object() || !authorizingComputer_ ||
            row.value("computerId", ordered_json()) != *authorizingComputer_)
            continue;
        if (row.contains("alias") && row["alias"].is_string())
            label = QString::fromStdString(row["alias"].get<std::string>()).trimmed();
        if (label.isEmpty() && row.contains("number") && row["number"].is_string())
            label = QString::fromStdString(row["number"].get<std::string>());
    }
    if (!tabOpener_ || !tabOpener_(peerId, token, label))
        throw OrvoError::refusal(QStringLiteral("請回會員首頁重新連線"));
}

void OrvoController::grantFailure(std::exception_ptr e, bool newTab) {
    notice_.clear();
    const auto err = orvoErrorIn(e);
    // Only the text is replaced. Status, reason and category are carried over, so isOutage and
    // supportCode still answer as for the original error.
    if (newTab && err && err->isOutage() && err->status() != 401)
        e = std::make_exception_ptr(OrvoError(QStringLiteral("目前無法向 ORVO 取得連線授權，請等 ORVO 恢復後再連線。"),
                                              err->status(), err->reason(), err->httpStatus(), err->failure()));
    failure(e);
}

// Runs one new-tab connect at a time for the window and one re-authorisation per session; the two
// kinds may overlap. While a new-tab connect runs, a re-authorisation leaves the shown notice and
// error to it. A call turned away by these first checks returns false without touching any state.
QCoro::Task<bool> OrvoController::authorize(qint64 computerId, AuthorizeOptions o) {
    if (repairing_.count(computerId) || !signedIn_) co_return false;
    if (o.generation && *o.generation != generation_) co_return false;
    const bool newTab = o.session.isEmpty();
    if (newTab) {
        if (authorizingComputer_) co_return false;
    } else {
        if (reauthorizing_.count(o.session)) co_return false;
        reauthorizing_.insert(o.session);
    }
    // The controller can be destroyed or the sign-in replaced during any wait below, so both are
    // remembered here and compared after each one.
    QPointer<OrvoController> self(this);
    const QString g = generation_;
    if (newTab) authorizingComputer_ = computerId;
    if (newTab || !authorizingComputer_) {
        error_.clear();
        supportCode_.reset();
        notice_ = QStringLiteral("正在確認連線權限…");
    }
    emit changed();

    // Hides the member function of the same name and adds two conditions. self is tested first,
    // which keeps the rest from reading members of a destroyed controller.
    auto current = [&] { return self && generation_ == g && signedIn_ && (!o.allowed || o.allowed()); };
    bool outcome = false;
    std::exception_ptr error;
    try {
        int retries = 0;
        for (;;) {
            if (!current()) break;
            ordered_json answer;
            // C++ forbids co_await inside a catch block, so the error is carried out of the
            // handler to where the retry wait can run.
            std::exception_ptr refused;
            try {
                auto asked = requestAccess(QPointer<OrvoApi>(api_.get()), computerId);
                answer = co_await asked;
            } catch (const OrvoError &) {
                refused = std::current_exception();
            }
            if (refused) {
                if (!current()) break;
                const auto err = orvoErrorIn(refused);
                // The first three such refusals wait and ask again; on the fourth, retries is
                // already 3 and the error is rethrown to the outer handler.
                if (err->reason() == QLatin1String("credentials_updating") && retries < kMaxRetries) {
                    ++retries;
                    const QString text = QStringLiteral("連線資料更新中，10 秒後重試（%1/3）").arg(retries);
                    if (newTab || !authorizingComputer_) notice_ = text;
                    if (o.progress) o.progress(text);
                    emit changed();
                    co_await delayOn(*clock_, kRetryWaitMs);
                    continue;
                }
                std::rethrow_exception(refused);
            }
            // An answer that comes too late is dropped before the core hears of it, so no grant is
            // made for an ended sign-in.
            if (!current()) {
                wipe(answer);
                break;
            }
            const QString peerId = QString::fromStdString(textIn(answer, "id"));
            ordered_json op{{"op", "grant"},
                            {"generation", g.toStdString()},
                            {"computer", computerId},
                            {"id", peerId.toStdString()},
                            {"password", textIn(answer, "password")}};
            // With this key the grant renews an existing session; without it the token is for a
            // new tab.
            if (!newTab) op["session"] = o.session.toStdString();
            wipe(answer);
            const QString granted = bridge_(op);
            wipe(op);
            const QString token = orvoCheckedGrant(granted);
            if (token.isEmpty()) throw OrvoError::refusal(kExpired);
            if (newTab) {
                openComputer(peerId, token);
                // The opener runs code of the window, so the sign-in is checked again before the
                // notice is written.
                if (!current()) break;
                notice_ = QStringLiteral("已開啟遠端桌面分頁，可從上方切換電腦。");
            } else if (!authorizingComputer_) {
                notice_.clear();
            }
            // Set before saving, so a failed save shows its error but the call still reports
            // success.
            outcome = true;
            try {
                save();
            } catch (...) {
                // The tab stays open; the member learns the sign-in was not kept.
                setError(std::current_exception());
            }
            break;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // With the controller gone there is nothing to update, and the error is not passed on either.
    if (!self) co_return false;
    if (generation_ == g) {
        if (error) {
            const auto err = orvoErrorIn(error);
            // A background re-authorisation that fails during a new-tab connect stays silent,
            // except for a 401, which concerns the sign-in as a whole.
            if (newTab || !authorizingComputer_ || (err && err->status() == 401)) grantFailure(error, newTab);
        }
        // Checked again because handling the failure may have ended this sign-in; markers set
        // under a later one must not be cleared here.
        if (generation_ == g) {
            if (newTab) authorizingComputer_.reset();
            else reauthorizing_.erase(o.session);
            if (!authorizingComputer_ && o.allowed && !o.allowed()) notice_.clear();
        }
        emit changed();
    }
    // Comes last, so the markers are released and the views told before the caller sees the
    // exception.
    if (error && o.propagateError) std::rethrow_exception(error);
    co_return outcome;
}

// Finds the session's computer through the core, asks the service for access and trades that for a
// token. Sessions that are unknown, changed or of another sign-in give an empty token; request
// errors and core refusals are thrown.
QCoro::Task<QString> OrvoController::authorizeFileDrop(QString session, QString peerId) {
    if (!signedIn_) co_return QString();
    QPointer<OrvoController> self(this);
    const QString g = generation_;
    const QString info = bridge_(ordered_json{{"op", "session"}, {"session", session.toStdString()}});
    if (info.isEmpty()) co_return QString();
    ordered_json known;
    try {
        known = parseJsonInput(info.toStdString());
    } catch (...) {
        co_return QString();
    }
    if (!known.is_object() || !known.contains("computer") || !known["computer"].is_number_integer() ||
        known.value("generation", ordered_json()) != g.toStdString())
        co_return QString();
    const qint64 computer = known["computer"].get<qint64>();
    ordered_json answer;
    try {
        auto asked = requestAccess(QPointer<OrvoApi>(api_.get()), computer);
        answer = co_await asked;
    } catch (...) {
        const auto err = orvoErrorIn(std::current_exception());
        // Only a 401 under the same sign-in changes the controller's state; the error reaches the
        // caller in every case.
        if (self && generation_ == g && err && err->status() == 401) failure(std::current_exception());
        throw;
    }
    // The core's description must match the one from before the wait character for character, and
    // the service must name the peer the caller asked for. A session that changed meanwhile
    // therefore gets no token.
    const bool still = self && signedIn_ && generation_ == g && textIn(answer, "id") == peerId.toStdString() &&
                       bridge_(ordered_json{{"op", "session"}, {"session", session.toStdString()}}) == info;
    if (!still) {
        wipe(answer);
        co_return QString();
    }
    ordered_json op{{"op", "grant"},
                    {"generation", g.toStdString()},
                    {"computer", computer},
                    {"id", peerId.toStdString()},
                    {"password", textIn(answer, "password")}};
    wipe(answer);
    const QString granted = bridge_(op);
    wipe(op);
    co_return orvoCheckedGrant(granted);
}

} // namespace velmora
