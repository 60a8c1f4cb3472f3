/*
 * Drives the member's sign-in, computer list and session states. Password and QR sign-ins both run
 * through signIn, which clears the old state, lets the service set a cookie and then calls load;
 * refresh and restore reach load through refreshWith. clear() gives generation_ a new value, and a
 * coroutine that kept the old one leaves the state alone when it resumes. A QPointer is tested
 * first, because the controller may be gone by then. loading_ keeps runs from overlapping, except
 * that a new QR attempt may replace a running one.
 */
#include "orvo/orvo_controller.h"

#include "orvo/orvo_computer_cache.h"
#include "platform/async_util.h"
#include "platform/json_input.h"

#include <QPointer>
#include <QRandomGenerator>

namespace velmora {
namespace {

using nlohmann::ordered_json;

const QString kCannotSave = QStringLiteral("無法安全保存登入，請重試或取消記住登入");

QDateTime nowUtc() { return QDateTime::currentDateTimeUtc(); }

// Orders the states so that readSessions can keep the furthest one for a computer with several
// sessions. Zero marks a state it leaves out.
int stateRank(const std::string &state) {
    if (state == "disconnected") return 1;
    if (state == "connecting") return 2;
    if (state == "authenticating") return 3;
    if (state == "connected") return 4;
    return 0;
}

// The answer itself is dropped: what counts is the session cookie the api keeps from it, which
// signIn checks next.
QCoro::Task<void> postLogin(OrvoApi *api, ordered_json body) {
    auto answer = api->request(QStringLiteral("/user/login"), std::move(body));
    co_await answer;
}

} // namespace

OrvoController::OrvoController(std::unique_ptr<OrvoApi> api, MacOrvoSessionStore store, Bridge bridge,
                               std::shared_ptr<UiClock> clock, QObject *parent)
    : QObject(parent), api_(std::move(api)), store_(std::move(store)), bridge_(std::move(bridge)),
      clock_(std::move(clock)) {}

OrvoController::~OrvoController() = default;

QString OrvoController::newGeneration() {
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    QString out;
    // Zero padding keeps the length fixed: 0x1f becomes 0000001f, and six words give 48 hex
    // digits.
    for (quint32 w : words) out += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return out;
}

// Ends the sign-in and everything hanging on it. error_, supportCode_ and remember_ are left to
// the caller, as is emitting changed(). Anything the caller still needs, such as the cookie or a
// QR proof, must be copied out first.
void OrvoController::clear(bool clearSaved) {
    if (inlineQr_) inlineQr_->cancel();
    inlineQr_.reset();
    pendingQrProof_.reset();
    errorFromQr_ = false;
    // Renewed before api_->clear() cuts the requests, so that a coroutine resumed by the cut
    // already finds its generation outdated.
    generation_ = newGeneration();
    // The member work of the old sign-in ends here and in the core.
    if (memberTabs_) memberTabs_->endMemberWork();
    bridge_(ordered_json{{"op", "owner"}, {"generation", generation_.toStdString()}});
    api_->clear();
    signedIn_ = false;
    account_.clear();
    computers_ = ordered_json::array();
    loading_ = false;
    notice_.clear();
    serviceReachable_.reset();
    syncedAt_.reset();
    sessionStates_.clear();
    sessionStatesKnown_ = false;
    authorizingComputer_.reset();
    reauthorizing_.clear();
    repairing_.clear();
    memberRows_ = ordered_json::array();
    memberTotal_ = 0;
    memberLoading_ = false;
    memberError_.clear();
    // restore() passes false, since it has yet to read the saved record.
    if (!clearSaved) return;
    try {
        store_.clear();
    } catch (const OrvoStoreError &) {
        notice_ = QStringLiteral("本機登入已結束，但無法清除先前保存的登入。");
    }
}

void OrvoController::setError(const std::exception_ptr &e) {
    const auto err = orvoErrorIn(e);
    // Any other error here is chiefly a keychain write that failed.
    error_ = err ? err->message() : kCannotSave;
    supportCode_ = err ? err->supportCode() : std::nullopt;
}

void OrvoController::failure(std::exception_ptr e, bool fromQr) {
    const auto err = orvoErrorIn(e);
    // This comes before the error is set because clear() resets errorFromQr_, and a 401 means the
    // session is no longer valid.
    if (err && err->status() == 401) clear();
    errorFromQr_ = fromQr;
    setError(e);
    emit changed();
}

// Writes the session, and the computer list with it when one has been loaded and there is room.
// Without remember_, a cookie or an expiry it leaves the store untouched. A failed write throws to
// the caller.
void OrvoController::save() {
    const std::optional<QDateTime> expires = api_->expires();
    if (!remember_ || api_->cookie().isEmpty() || !expires) return;
    ordered_json record = {{"base", api_->baseUrl().toStdString()},
                           {"cookie", api_->cookie().toStdString()},
                           {"expires", orvoIsoUtc(*expires).toStdString()}};
    if (signedIn_ && syncedAt_) {
        // The record is measured with an empty list and the rows get what is left: if it dumps to
        // 300 bytes, they may use 262144 - 300 = 261844. When even the empty form is too large,
        // the session is stored alone.
        ordered_json probe = record;
        probe["account"] = account_.toStdString();
        probe["syncedAt"] = orvoIsoUtc(*syncedAt_).toStdString();
        probe["computers"] = ordered_json::array();
        const auto size = std::int64_t(probe.dump().size());
        if (size <= kOrvoRecordBudget) {
            record = std::move(probe);
            record["computers"] = orvoDisplayRows(computers_, kOrvoRecordBudget - size);
        }
    }
    store_.write(QString::fromStdString(record.dump()));
}

// Fetches the list and takes it over only once its whole shape has been checked, so a bad answer
// leaves the old rows in place. It returns quietly when its generation is outdated and throws for
// every failure, leaving the caller to decide what the member sees.
QCoro::Task<void> OrvoController::load(QString g) {
    QPointer<OrvoController> self(this);
    auto request = api_->request(QStringLiteral("/api/remote/computers"));
    ordered_json answer = co_await request;
    if (!self || generation_ != g) co_return;
    const auto computers = answer.find("computers");
    const auto account = answer.find("account");
    const bool wellFormed = computers != answer.end() && computers->is_array() && account != answer.end() &&
                            account->is_object() && account->contains("name") && (*account)["name"].is_string();
    if (!wellFormed) {
        // A list of the wrong shape is the service's fault, not the keychain's.
        api_->failureLog().record(OrvoFailure::parsing, 200);
        throw OrvoError(orvoFailureMessage(OrvoFailure::parsing), -1, {}, 200, OrvoFailure::parsing);
    }
    computers_ = *computers;
    account_ = QString::fromStdString((*account)["name"].get<std::string>());
    signedIn_ = true;
    // Reads both values before they are overwritten below. The error goes away with the first list
    // or when the service is back; an empty serviceReachable_ does not equal false.
    if (serviceReachable_ == false || !syncedAt_) {
        error_.clear();
        supportCode_.reset();
    }
    serviceReachable_ = true;
    // Set before save(), which adds the list only when syncedAt_ has a value.
    syncedAt_ = nowUtc();
    save();
}

QCoro::Task<void> OrvoController::login(QString account, QString password, bool remember) {
    const QString trimmed = account.trimmed();
    ordered_json body = ordered_json::object();
    // The key follows the input: with an @ it is sent as "email", otherwise as "phone". Only the
    // account is trimmed, since spaces may belong to a password.
    body[trimmed.contains(QLatin1Char('@')) ? "email" : "phone"] = trimmed.toStdString();
    body["password"] = password.toStdString();
    OrvoApi *api = api_.get();
    auto run = signIn(remember, [api, body] { return postLogin(api, body); });
    co_await run;
}

// The common path of both sign-ins; qr is null for a password. A password attempt gives way to a
// run in progress, while a QR attempt goes ahead and makes the earlier run outdated.
QCoro::Task<void> OrvoController::signIn(bool remember, SignInAction action, std::shared_ptr<OrvoInlineQr> qr) {
    if (loading_ && !qr) co_return;
    QPointer<OrvoController> self(this);
    // Must come before the lines below: clear() drops inlineQr_, resets loading_ and makes the
    // generation this run is known by.
    clear();
    inlineQr_ = qr;
    error_.clear();
    supportCode_.reset();
    remember_ = remember;
    loading_ = true;
    const QString g = generation_;
    emit changed();

    std::exception_ptr error;
    try {
        auto signedInByService = action();
        co_await signedInByService;
        if (!self) co_return;
        if (generation_ == g) {
            const auto expires = api_->expires();
            // A successful answer is not enough, because its cookies may have failed the session
            // rules. A session that expires this very moment is refused too.
            if (api_->cookie().isEmpty() || !expires || *expires <= nowUtc())
                throw OrvoError::refusal(QStringLiteral("ORVO 未提供有效的會員登入憑證"));
            std::exception_ptr loadError;
            try {
                auto loaded = load(g);
                co_await loaded;
            } catch (...) {
                loadError = std::current_exception();
            }
            if (!self) co_return;
            if (loadError && generation_ == g) {
                const auto err = orvoErrorIn(loadError);
                // A 401 or an error that is no OrvoError, such as a failed write in save(), undoes
                // the sign-in in the outer handler. Other failures keep the session that the
                // service has just granted.
                if (!err || err->status() == 401) std::rethrow_exception(loadError);
                if (err->isOutage()) {
                    // Signed in with no list yet; the dashboard retries.
                    signedIn_ = true;
                    serviceReachable_ = false;
                    // syncedAt_ is still empty here, so the record holds the session without a
                    // list.
                    save();
                } else {
                    save();
                    failure(loadError);
                }
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error && generation_ == g) {
        try {
            // A proof sent as "previous" whose retirement the service never
            // confirmed stays for the next attempt (or a cancel).
            std::optional<OrvoQrProof> unconfirmed;
            // Taken before clear() and put back after it, as clear() resets pendingQrProof_.
            if (qr && qr->recovering()) unconfirmed = qr->proof();
            clear();
            pendingQrProof_ = unconfirmed;
            if (unconfirmed)
                error = std::make_exception_ptr(OrvoError::refusal(
                    QStringLiteral("無法確認是否已換碼。請勿再掃舊碼；可按「重試換碼」或返回帳密登入。")));
            failure(error, qr != nullptr);
        } catch (...) {
            inlineQr_.reset();
            loading_ = false;
            emit changed();
            throw;
        }
    }
    // After a failure handled above, clear() has already changed the generation and reset
    // loading_, so this block serves only a run that is still current.
    if (generation_ == g) {
        inlineQr_.reset();
        loading_ = false;
        emit changed();
    }
}

namespace {

// Holds the api weakly, so a QR attempt that outlives the controller gets a refusal instead of a
// dangling pointer.
QCoro::Task<ordered_json> requestThrough(QPointer<OrvoApi> api, QString path, std::optional<ordered_json> body) {
    if (!api) throw OrvoError::refusal(QStringLiteral("ORVO 連線已結束"));
    auto answer = api->request(std::move(path), std::move(body));
    co_return co_await answer;
}

// The member's text for a failed QR attempt.
QCoro::Task<void> runQrAttempt(std::shared_ptr<OrvoInlineQr> q, OrvoInlineQr::Request request,
                               std::function<void()> onChange, std::optional<OrvoQrProof> previous) {
    std::exception_ptr error;
    try {
        auto run = q->run(std::move(request), std::move(onChange), std::move(previous));
        co_await run;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    try {
        std::rethrow_exception(error);
    } catch (const OrvoQrError &e) {
        throw OrvoError::refusal(e.message());
    } catch (const OrvoError &e) {
        // The HTTP status wins unless it is missing or 200: HTTP 200 with status 409 inside counts
        // as 409, HTTP 410 as 410.
        const int s = e.httpStatus() && *e.httpStatus() != 200 ? *e.httpStatus() : e.status();
        if (s == 409 || s == 410) {
            // Dropped before the throw, since signIn asks recovering() next to decide whether the
            // proof is kept.
            q->discardRecoveryProof();
            throw OrvoError::refusal(QStringLiteral("上一個 QR 碼已換過、已使用或失效。若要登入，請按「重新開始」。"));
        }
        if (q->recovering()) throw;
        if (s == 400 || s == 404 || s == 405)
            throw OrvoError::refusal(QStringLiteral("此 ORVO 站尚未接受這次 Mac 掃碼登入，請改用帳密登入"));
        throw;
    }
}

} // namespace

QCoro::Task<void> OrvoController::loginWithInlineQr(bool remember) {
    if (signedIn_) co_return;
    std::optional<OrvoQrProof> previous;
    // The proof comes from the code now on show, or else from an attempt that failed unconfirmed.
    // It has to be fetched before signIn, whose clear() discards both sources.
    if (loading_) previous = inlineQr_ ? inlineQr_->handOff() : std::nullopt;
    else previous = pendingQrProof_;
    if (loading_ && !previous) co_return; // a password sign-in runs, or no code is shown yet

    auto q = std::make_shared<OrvoInlineQr>(api_->baseUrl(), clock_);
    QPointer<OrvoController> self(this);
    QPointer<OrvoApi> api(api_.get());
    OrvoInlineQr::Request request = [api](QString path, std::optional<ordered_json> body) {
        return requestThrough(api, std::move(path), std::move(body));
    };
    // Weak, so that the callback given to q does not keep q alive. Comparing it with inlineQr_
    // silences an attempt that has been replaced.
    std::weak_ptr<OrvoInlineQr> weak = q;
    std::function<void()> onChange = [self, weak] {
        if (self && !weak.expired() && self->inlineQr_ == weak.lock()) emit self->changed();
    };
    auto run = signIn(
        remember, [q, request, onChange, previous] { return runQrAttempt(q, request, onChange, previous); }, q);
    co_await run;
}

// Ends a QR attempt, or just removes the error one has left behind. A running password sign-in is
// not touched.
void OrvoController::cancelLineLogin(bool notify) {
    if (inlineQr_ || pendingQrProof_) {
        std::optional<OrvoQrProof> p = pendingQrProof_;
        if (!p && inlineQr_ && inlineQr_->recovering()) p = inlineQr_->proof();
        clear();
        if (p) {
            // The request starts after clear(), which would otherwise cut it along with the rest.
            QPointer<OrvoApi> api(api_.get());
            // The lambda captures nothing and takes its values as parameters: those live in the
            // coroutine frame, whereas captures would die with the lambda while the detached task
            // still runs.
            auto sent = [](QPointer<OrvoApi> api, ordered_json body) -> QCoro::Task<void> {
                try {
                    auto cancelled = requestThrough(api, QStringLiteral("/api/line/qr/native-cancel"), std::move(body));
                    co_await cancelled;
                } catch (...) {
                    // Sent and forgotten.
                }
            };
            runDetached(sent(api, orvoQrRequestBody(*p)), QStringLiteral("QR cancel: "));
        }
        notice_ = QStringLiteral("已取消 LINE 掃碼登入。");
    } else if (!errorFromQr_) {
        return;
    }
    errorFromQr_ = false;
    error_.clear();
    supportCode_.reset();
    if (notify) emit changed();
}

QCoro::Task<void> OrvoController::refresh(bool silent) {
    auto run = refreshWith(silent, std::nullopt);
    co_await run;
}

// saved is the record restore() has read, or nothing for an ordinary refresh. The generation stays
// the same, so a sign-in or sign-out during the wait makes this run outdated.
QCoro::Task<void> OrvoController::refreshWith(bool silent, std::optional<ordered_json> saved) {
    if (loading_) co_return;
    QPointer<OrvoController> self(this);
    const QString g = generation_;
    loading_ = true;
    if (!silent) error_.clear();
    emit changed();

    std::exception_ptr error;
    try {
        auto loaded = load(g);
        co_await loaded;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error && generation_ == g) {
        try {
            serviceReachable_ = false;
            const auto err = orvoErrorIn(error);
            const auto expires = api_->expires();
            if (saved && err && err->isOutage() && expires && *expires > nowUtc()) {
                // The remembered rows stand in while the service is down.
                if (auto list = rememberedOrvoList(*saved)) {
                    computers_ = std::move(list->computers);
                    account_ = list->account;
                    syncedAt_ = list->syncedAt.toLocalTime();
                }
                signedIn_ = true;
                error_.clear();
                supportCode_.reset();
            } else if (err && err->status() == 403) {
                // A 403 is an answer, so the service is reachable. The rows go and syncedAt_ is
                // reset before save(), so the stored record loses its list as well.
                serviceReachable_ = true;
                computers_ = ordered_json::array();
                syncedAt_.reset();
                save();
                failure(error);
            } else if (!silent || (err && err->status() == 401)) {
                failure(error);
            }
        } catch (...) {
            loading_ = false;
            emit changed();
            throw;
        }
    }
    if (generation_ == g) {
        loading_ = false;
        emit changed();
    }
}

QCoro::Task<void> OrvoController::restore() {
    QPointer<OrvoController> self(this);
    clear(false);
    std::optional<QString> text;
    try {
        text = store_.read();
    } catch (const OrvoStoreError &) {
        error_ = QStringLiteral("無法讀取已儲存的登入，請重新登入。");
        emit changed();
        co_return;
    }
    if (!text) {
        emit changed();
        co_return;
    }
    bool bad = false;
    try {
        const ordered_json record = parseOrvoRecord(*text);
        if (auto session = currentOrvoSession(record, api_->baseUrl(), nowUtc())) {
            // Must precede refreshWith, whose request needs this cookie.
            api_->restoreSession(session->cookie, session->expires);
            remember_ = true;
            auto refreshed = refreshWith(false, record);
            co_await refreshed;
            co_return;
        }
        store_.clear();
        emit changed();
    } catch (...) {
        bad = true;
    }
    if (!self) co_return;
    // A record that cannot be used is given up together with the sign-in, so that it does not fail
    // again at the next start.
    if (bad) {
        clear();
        emit changed();
    }
}

// Asks the core for its sessions and keeps one state per computer. changed() is emitted only when
// the result differs from the last one, so repeated calls are quiet.
void OrvoController::readSessions() {
    if (!signedIn_) return;
    std::map<qint64, QString> gathered;
    bool succeeded = true;
    try {
        const QString answer = bridge_(ordered_json{{"op", "status"}, {"generation", generation_.toStdString()}});
        ordered_json list = parseJsonInput(answer.toStdString());
        if (!list.is_array()) throw OrvoShapeError("the session states are not a list");
        // Connected in the core, but no picture yet: the member still waits.
        if (memberTabs_)
            for (const QString &session : memberTabs_->sessionsAwaitingFirstImage()) {
                const QString info = bridge_(ordered_json{{"op", "session"}, {"session", session.toStdString()}});
                if (info.isEmpty()) continue;
                const ordered_json known = parseJsonInput(info.toStdString());
                if (!known.is_object() || !known.contains("computer")) continue;
                for (auto &item : list)
                    if (item.is_object() && item.value("computer", ordered_json()) == known["computer"] &&
                        item.value("state", ordered_json()) == "connected")
                        item["state"] = "authenticating";
            }
        for (const auto &item : list) {
            const auto &computer = item.at("computer");
            if (!computer.is_number_integer()) throw OrvoShapeError("a session's computer is not an integer");
            const std::string state = item.at("state").get<std::string>();
            const int rank = stateRank(state);
            if (rank == 0) continue;
            const qint64 id = computer.get<qint64>();
            auto it = gathered.find(id);
            if (it == gathered.end() || stateRank(it->second.toStdString()) < rank)
                gathered[id] = QString::fromStdString(state);
        }
    } catch (...) {
        succeeded = false; // what was gathered so far is kept
    }
    if (succeeded == sessionStatesKnown_ && gathered == sessionStates_) return;
    sessionStatesKnown_ = succeeded;
    sessionStates_ = std::move(gathered);
    emit changed();
}

QCoro::Task<void> OrvoController::logout() {
    QPointer<OrvoController> self(this);
    // Copied first, because clear() makes the api forget it.
    const QString old = api_->cookie();
    clear();
    const QString g = generation_;
    error_.clear();
    emit changed();
    if (old.isEmpty()) co_return;
    // The session ends on the service with a client of its own, so the
    // local sign-out never waits for the network.
    std::unique_ptr<OrvoApi> ending = api_->sibling(old, nowUtc().addSecs(60));
    bool failed = false;
    try {
        auto request = ending->request(QStringLiteral("/user/logout"), ordered_json::object());
        co_await request;
    } catch (...) {
        failed = true;
    }
    // A member who has signed in again during the wait has a new generation and is not shown this
    // notice.
    if (self && failed && generation_ == g) {
        notice_ = QStringLiteral("本機已登出；網路恢復前，伺服器上的登入將依原期限失效。");
        emit changed();
    }
    ending->clear();
}

} // namespace velmora
