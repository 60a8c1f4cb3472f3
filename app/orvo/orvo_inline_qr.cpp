/*
 * Runs one QR sign-in attempt as a coroutine. run() asks the service for a code, keeps the proof
 * and hands over to poll(), which publishes the ticket, asks for the status at intervals and
 * redeems an approved code. Cancelling completes a one-shot signal that cuts the current wait
 * short, and poll() looks at that signal after each await. The proof decides the clean-up: if it
 * is still held and was not handed off when an attempt ends without a sign-in, run() sends a
 * cancel to the service.
 */
#include "orvo/orvo_inline_qr.h"

#include "platform/async_util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <coroutine>

namespace velmora {
namespace {

using nlohmann::ordered_json;

const QString kCreatePath = QStringLiteral("/api/line/qr/native-create");
const QString kStatusPath = QStringLiteral("/api/line/qr/native-status");
const QString kRedeemPath = QStringLiteral("/api/line/qr/native-redeem");
const QString kCancelPath = QStringLiteral("/api/line/qr/native-cancel");
// Compared exactly with the path of the offered phone address; unlike the four paths above, it is
// not requested here.
const QString kPhonePath = QStringLiteral("/login/line-qr/phone.html");

const QString kUnverified = QStringLiteral("無法驗證這次掃碼請求，請重新取碼");
const QString kBadTicket = QStringLiteral("QR 碼來源或有效期限不正確，請重新取碼");
const QString kMismatch = QStringLiteral("掃碼回應不符，請重新取碼");
const QString kExpired = QStringLiteral("QR 碼已過期，請重新取碼");
const QString kUnconfirmed = QStringLiteral("未能確認登入結果，請重新取碼");
const QString kPhoneCancelled = QStringLiteral("手機已取消登入");
const QString kConsumed = QStringLiteral("QR 碼已使用，若要登入請重新開始");
const QString kInvalid = QStringLiteral("此 QR 碼已失效，請重新取碼");

// A missing key or a value that is not a string gives an empty text, which cannot equal a
// generated state, so malformed answers fail the state comparisons.
QString textOf(const ordered_json &answer, const char *key) {
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Waits for the delay or for the signal, whichever comes first. A cancel
// resumes the waiter on the next turn of the event loop, never inside the
// call that cancels (that caller is often in the middle of clearing state).
struct Waiting {
    std::coroutine_handle<> handle;
    std::unique_ptr<UiTimer> timer;
    OrvoCancelSignal *signal = nullptr;
    int listener = -1;

    // The object owns itself and ends here, whether the timer or the signal came first. Whatever
    // is needed afterwards moves into locals before the delete, and unlistening comes first so
    // that the signal cannot call a deleted waiter.
    void finish(bool byCancel) {
        signal->unlisten(listener);
        const std::coroutine_handle<> h = handle;
        UiTimer *t = timer.release();
        delete this;
        if (byCancel) {
            delete t;
            resumeLater(h);
        } else {
            delete t; // inside its own timeout, as ClockDelay does
            h.resume();
        }
    }
};

struct CancellableDelay {
    UiClock *clock;
    OrvoCancelSignal *signal;
    int ms;
    // Skipping the suspension matters for a signal that is already completed: complete() calls
    // just the listeners registered at that moment, so one added later would not be called.
    bool await_ready() const noexcept { return signal->completed(); }
    void await_suspend(std::coroutine_handle<> h) const {
        auto *w = new Waiting;
        w->handle = h;
        w->signal = signal;
        w->timer = clock->createTimer(true);
        w->timer->onTimeout = [w] { w->finish(false); };
        w->listener = signal->listen([w] { w->finish(true); });
        // Started last, when the handle, both callbacks and the listener id are in place.
        w->timer->start(ms);
    }
    void await_resume() const noexcept {}
};

// Both parameters are taken by value because the detached coroutine can outlive its caller's
// objects.
QCoro::Task<void> sendAndForget(OrvoInlineQr::Request request, ordered_json body) {
    try {
        auto sent = request(kCancelPath, std::move(body));
        co_await sent;
    } catch (...) {
        // Cancels are sent and forgotten.
    }
}

} // namespace

ordered_json OrvoQrProof::toBody() const {
    return {{"state", state.toStdString()},
            {"device_code", deviceCode.toStdString()},
            {"code_verifier", codeVerifier.toStdString()}};
}

ordered_json orvoQrRequestBody(const OrvoQrProof &proof) {
    ordered_json body = {{"client_id", "brisel-macos"}};
    // Needs a name: items() refers to the object it walks, so a temporary would be gone while the
    // loop runs.
    const ordered_json proofBody = proof.toBody();
    for (const auto &[k, v] : proofBody.items()) body[k] = v;
    return body;
}

void OrvoCancelSignal::complete() {
    if (completed_) return;
    completed_ = true;
    // Moved out before the calls because a listener unlistens itself, and erasing from the vector
    // being walked would break the loop. The flag is already set, so a nested complete() returns
    // at once.
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto &[id, fn] : listeners) fn();
}

int OrvoCancelSignal::listen(std::function<void()> listener) {
    // Ids count up from 1, so the initial -1 of a waiter matches no listener.
    listeners_.emplace_back(++next_, std::move(listener));
    return next_;
}

void OrvoCancelSignal::unlisten(int id) {
    std::erase_if(listeners_, [id](const auto &l) { return l.first == id; });
}

bool isOrvoPhoneUrl(const QString &serviceBase, const QString &phoneUrl) {
    static const QRegularExpression fragmentForm(QStringLiteral("^[a-f0-9]{64}$"));
    const QUrl base(serviceBase, QUrl::StrictMode);
    const QUrl url(phoneUrl, QUrl::StrictMode);
    if (!url.isValid() || !base.isValid() || url.host().isEmpty()) return false;
    const auto defaultPort = [](const QUrl &u) { return u.port(u.scheme().toLower() == "https" ? 443 : 80); };
    return url.scheme().toLower() == base.scheme().toLower() && url.host().toLower() == base.host().toLower() &&
           defaultPort(url) == defaultPort(base) && url.userInfo().isEmpty() &&
           url.path(QUrl::FullyEncoded) == kPhonePath && !url.hasQuery() && url.hasFragment() &&
           fragmentForm.match(url.fragment(QUrl::FullyEncoded)).hasMatch();
}

OrvoInlineQr::OrvoInlineQr(QString serviceBase, std::shared_ptr<UiClock> clock)
    : serviceBase_(std::move(serviceBase)), clock_(std::move(clock)) {}

QString OrvoInlineQr::nonce() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray raw(reinterpret_cast<const char *>(words), sizeof words);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString OrvoInlineQr::challengeOf(const QString &verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void OrvoInlineQr::cancel() { cancelSignal_.complete(); }

std::optional<OrvoQrProof> OrvoInlineQr::handOff() {
    if (!ticket_ || cancelSignal_.completed()) return std::nullopt;
    // Set before cancel() so that sendCancel() stays silent when run() unwinds; the next attempt
    // retires the returned proof through "previous".
    handedOff_ = true;
    ticket_.reset();
    cancel();
    return proof_;
}

// Forgets the earlier attempt's proof, which run() leaves in place when creating the new code
// fails.
void OrvoInlineQr::discardRecoveryProof() {
    recovering_ = false;
    proof_.reset();
}

void OrvoInlineQr::sendCancel(const Request &request) {
    if (handedOff_ || !proof_) return;
    runDetached(sendAndForget(request, orvoQrRequestBody(*proof_)), QStringLiteral("QR cancel: "));
}

QCoro::Task<void> OrvoInlineQr::run(Request request, std::function<void()> onChange,
                                    std::optional<OrvoQrProof> previous) {
    const auto self = shared_from_this(); // the attempt lives while it runs
    if (cancelled()) co_return;
    const QString state = nonce();
    const QString verifier = nonce();
    // Until the create call succeeds, proof_ holds the earlier attempt's proof and recovering_
    // marks it as such. A failed create leaves both untouched.
    proof_ = previous;
    recovering_ = previous.has_value();

    // Creation sends just the hash of the verifier; the verifier itself follows in the status,
    // redeem and cancel bodies.
    ordered_json body = {{"client_id", "brisel-macos"},
                         {"state", state.toStdString()},
                         {"code_challenge", challengeOf(verifier).toStdString()},
                         {"code_challenge_method", "S256"}};
    if (previous) body["previous"] = previous->toBody();
    ordered_json created;
    std::exception_ptr createFailure;
    try {
        auto asked = request(kCreatePath, std::move(body));
        created = co_await asked;
    } catch (...) {
        createFailure = std::current_exception();
    }
    if (createFailure) {
        if (cancelled()) co_return; // a cancel cut the request: nothing to cancel
        std::rethrow_exception(createFailure);
    }

    static const QRegularExpression deviceCodeForm(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const auto deviceCode = created.find("device_code");
    // The echoed state ties the answer to this attempt. A refused answer throws before proof_ is
    // replaced.
    if (textOf(created, "state") != state || deviceCode == created.end() || !deviceCode->is_string() ||
        !deviceCodeForm.match(QString::fromStdString(deviceCode->get<std::string>())).hasMatch())
        throw OrvoQrError(kUnverified);
    recovering_ = false;
    proof_ = OrvoQrProof{state, QString::fromStdString(deviceCode->get<std::string>()), verifier};

    bool signedIn = false;
    std::exception_ptr failure;
    // Failures are held back so that the ticket is cleared and the cancel is sent before the
    // caller sees them.
    try {
        auto polled = poll(request, onChange, created, state);
        signedIn = co_await polled;
    } catch (...) {
        // A request cut by a cancel ends by the cancel exit.
        if (!cancelled()) failure = std::current_exception();
    }
    ticket_.reset();
    if (!signedIn) sendCancel(request);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> OrvoInlineQr::poll(Request request, std::function<void()> onChange, ordered_json created,
                                     QString state) {
    const QString phoneUrl = textOf(created, "phoneUrl");
    const auto expiresAt = created.find("expiresAt");
    if (!isOrvoPhoneUrl(serviceBase_, phoneUrl) || expiresAt == created.end() || !expiresAt->is_number_integer())
        throw OrvoQrError(kBadTicket);
    // Values above INT64_MAX are clamped instead of wrapping to negative ones; the range check
    // below then refuses them as too far ahead.
    const qint64 expiry = expiresAt->is_number_unsigned()
                              ? qint64(std::min<std::uint64_t>(expiresAt->get<std::uint64_t>(), INT64_MAX))
                              : expiresAt->get<qint64>();
    // With the clock at 1000000 ms, expiries from 1000001 to 1900000 pass; 1000000 and 1900001 are
    // refused.
    if (expiry <= nowMs() || expiry > nowMs() + kLongestLifeMs) throw OrvoQrError(kBadTicket);
    // Covers a cancel made while the create call was still succeeding: run() then cancels the new
    // code at the service.
    if (cancelled()) co_return false;

    ticket_ = OrvoQrTicket{QUrl(phoneUrl, QUrl::StrictMode), QDateTime::fromMSecsSinceEpoch(expiry).toLocalTime()};
    if (onChange) onChange();

    const auto expired = [&] { return nowMs() >= expiry; };
    while (!cancelled()) {
        if (expired()) break;
        // The last wait is shortened to the remaining life: with 1200 ms left it lasts 1200 ms,
        // not 3000.
        const int wait = int(std::min<qint64>(kPollIntervalMs, expiry - nowMs()));
        co_await CancellableDelay{clock_.get(), &cancelSignal_, wait};
        if (cancelled()) co_return false;
        if (expired()) break;
        auto asked = request(kStatusPath, orvoQrRequestBody(*proof_));
        const ordered_json answer = co_await asked;
        // The await may have outlasted the attempt or the code, so both are checked again before
        // the answer counts.
        if (cancelled()) co_return false;
        if (expired()) break;
        if (textOf(answer, "state") != state) throw OrvoQrError(kMismatch);
        const QString status = textOf(answer, "status");
        if (status == QLatin1String("pending")) continue;
        if (status == QLatin1String("approved")) {
            // Taking the ticket away before redeeming also makes handOff() return none, so a code
            // being redeemed cannot pass to another attempt.
            ticket_.reset();
            if (onChange) onChange();
            // The callback itself may have cancelled.
            if (cancelled()) co_return false;
            auto redeem = request(kRedeemPath, orvoQrRequestBody(*proof_));
            const ordered_json redeemed = co_await redeem;
            if (cancelled()) co_return false;
            // A redeem answered at or after the expiry does not count as a sign-in. The proof
            // stays, so run() sends a cancel.
            if (!(nowMs() < expiry)) throw OrvoQrError(kExpired);
            if (textOf(redeemed, "status") == QLatin1String("authenticated") && textOf(redeemed, "state") == state) {
                proof_.reset();
                ticket_.reset();
                co_return true;
            }
            throw OrvoQrError(kUnconfirmed);
        }
        if (status == QLatin1String("cancelled")) {
            // The service reports this code as finished. Clearing the proof keeps run() from
            // sending a needless cancel, as in the two cases below.
            proof_.reset();
            throw OrvoQrError(kPhoneCancelled);
        }
        if (status == QLatin1String("expired")) {
            proof_.reset();
            throw OrvoQrError(kExpired);
        }
        if (status == QLatin1String("consumed")) {
            proof_.reset();
            throw OrvoQrError(kConsumed);
        }
        throw OrvoQrError(kInvalid); // the proof stays, so the exit cancels it
    }
    // A cancel made by the first onChange call ends the loop before its first pass and arrives
    // here; the breaks above mean expiry.
    if (cancelled()) co_return false;
    throw OrvoQrError(kExpired);
}

} // namespace velmora
