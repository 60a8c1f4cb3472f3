/*
 * Sends JSON requests to the member service and turns each reply into a data object or an
 * OrvoError. request() builds the network request, waits on an Exchange that enforces the time
 * limits and the size cap, and hands the body to decodeOrvoAnswer(). If that answer may set
 * cookies, orvoSessionCookie() picks the session to keep for later requests. clear() raises the
 * generation number and emits cut, so requests still waiting end with an error and cannot write
 * into the new state.
 */
#include "orvo/orvo_api.h"

#include "orvo/orvo_native_session.h"
#include "platform/async_util.h"
#include "platform/json_input.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <coroutine>
#include <set>
#include <utility>

namespace velmora {
namespace {

using nlohmann::ordered_json;

const QString kSignedOut = QStringLiteral("登入已失效，請重新登入");
const QString kStateChanged = QStringLiteral("登入狀態已變更");

// Requests on these paths go out without the session cookie, and their errors carry a fixed text
// instead of the service's message.
bool isQrPath(const QString &path) { return path.startsWith(QLatin1String("/api/line/qr/native-")); }

// One request from open to end: it enforces the time limits of each phase,
// counts the decoded body against the cap and resumes its awaiter once, on a
// later turn of the event loop (never inside the reply's own signal).
class Exchange {
public:
    // phaseTimer_ is started anew for each phase: opening, waiting for the head, then each gap in
    // the body. connectTimer_ runs beside it while the socket connects, and whichever runs out
    // first ends the exchange.
    Exchange(QNetworkReply *reply, const OrvoTimeLimits &limits, UiClock &clock, OrvoApi &api)
        : reply_(reply), limits_(limits), phaseTimer_(clock.createTimer(true)), connectTimer_(clock.createTimer(true)) {
        phaseTimer_->onTimeout = [this] { giveUp(); };
        connectTimer_->onTimeout = [this] { giveUp(); };
        phaseTimer_->start(int(limits_.open.count()));
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &guard_,
                         [this] { connectTimer_->start(int(limits_.connect.count())); });
        QObject::connect(reply, &QNetworkReply::requestSent, &guard_, [this] {
            connectTimer_->stop();
            // If the head is already in, the body limit is running and must not be replaced by the
            // head limit.
            if (!headArrived()) phaseTimer_->start(int(limits_.head.count()));
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &guard_, [this] { noteHead(); });
        QObject::connect(reply, &QNetworkReply::readyRead, &guard_, [this] { readBody(); });
        QObject::connect(reply, &QNetworkReply::finished, &guard_, [this] { end(); });
        // A reply destroyed along with its manager may never report finished; without this the
        // awaiting coroutine would wait forever. reply_ is already null by then, so end() does not
        // touch the dead object.
        QObject::connect(reply, &QObject::destroyed, &guard_, [this] {
            cut_ = true;
            end();
        });
        QObject::connect(&api, &OrvoApi::cut, &guard_, [this] {
            // Set before abort(), which can emit finished at once and so run end(): that call must
            // already see the reason. The end() below then does nothing.
            cut_ = true;
            if (reply_) reply_->abort();
            end();
        });
    }
    ~Exchange() {
        if (reply_) {
            // Disconnected first, so that abort() cannot call back into an exchange that is being
            // destroyed.
            QObject::disconnect(reply_, nullptr, &guard_, nullptr);
            if (!reply_->isFinished()) reply_->abort();
            reply_->deleteLater();
        }
    }

    // co_await exchange.ended(): trivially destructible.
    struct Ended {
        Exchange *self;
        // The exchange may end before it is awaited; suspending then would wait for a wake-up that
        // has already passed.
        bool await_ready() const noexcept { return self->done_; }
        void await_suspend(std::coroutine_handle<> h) noexcept { self->waiter_ = h; }
        void await_resume() const noexcept {}
    };
    Ended ended() { return Ended{this}; }

    std::optional<int> status() const { return status_; }
    const QByteArray &body() const { return body_; }
    bool tooLarge() const { return tooLarge_; }
    bool timedOut() const { return timedOut_; }
    bool cut() const { return cut_; }
    QNetworkReply::NetworkError error() const { return error_; }
    QByteArray setCookie() const { return setCookie_; }

private:
    bool headArrived() const { return status_.has_value(); }

    // Called from several signals, since the status may first be seen in any of them; only the
    // first valid one counts. The head's values are copied because the reply may be gone when the
    // awaiter reads them.
    void noteHead() {
        if (!reply_ || headArrived()) return;
        const QVariant s = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!s.isValid()) return;
        status_ = s.toInt();
        setCookie_ = reply_->rawHeader("Set-Cookie");
        connectTimer_->stop();
        phaseTimer_->start(int(limits_.bodyGap.count()));
    }

    void readBody() {
        if (!reply_ || done_) return;
        noteHead();
        const QByteArray piece = reply_->readAll();
        if (piece.isEmpty()) return;
        body_ += piece;
        // The flag is set and the body dropped before abort(), whose finished signal leads to
        // end(): that must not read the rest. A body of exactly the cap is still accepted.
        if (body_.size() > kOrvoMaxAnswerBytes) {
            tooLarge_ = true;
            body_.clear();
            reply_->abort();
            return;
        }
        // The limit is on the silence between pieces, so a long body may take longer in total as
        // long as data keeps coming.
        phaseTimer_->start(int(limits_.bodyGap.count()));
    }

    // timedOut_ comes before abort(), which leaves the reply with a cancellation error that would
    // otherwise read as a plain connection failure.
    void giveUp() {
        if (done_) return;
        timedOut_ = true;
        if (reply_) reply_->abort();
        end();
    }

    // Every way of ending meets here, and done_ lets just the first through. An ordinary end first
    // takes in whatever head and body are still unread.
    void end() {
        if (done_) return;
        if (reply_ && !cut_ && !tooLarge_ && !timedOut_) {
            noteHead();
            readBody();
            // readBody() may abort the reply and thereby run end() to its finish from within;
            // going on would do the closing work twice.
            if (done_) return;
        }
        done_ = true;
        phaseTimer_->stop();
        connectTimer_->stop();
        // Copied now, because the awaiter resumes on a later turn and the reply may be deleted by
        // then.
        if (reply_) error_ = reply_->error();
        // Resuming here would let the coroutine destroy this exchange while its own handler is
        // still running. The handle is taken out first, so it cannot be scheduled twice.
        if (auto h = std::exchange(waiter_, {})) resumeLater(h);
    }

    QPointer<QNetworkReply> reply_;
    OrvoTimeLimits limits_;
    std::unique_ptr<UiTimer> phaseTimer_;
    std::unique_ptr<UiTimer> connectTimer_;
    QObject guard_; // the context of every connection: they end with the exchange
    std::coroutine_handle<> waiter_;
    std::optional<int> status_;
    QByteArray body_;
    QByteArray setCookie_;
    bool done_ = false;
    bool tooLarge_ = false;
    bool timedOut_ = false;
    bool cut_ = false;
    QNetworkReply::NetworkError error_ = QNetworkReply::NoError;
};

// The transport failure behind a reply error, for classification.
[[noreturn]] void throwTransport(const Exchange &ex) {
    // Our own reasons are tested before the reply's error: both abort the reply, and its
    // cancellation error would fall to the default case.
    if (ex.timedOut()) throw OrvoTimeLimitError("the member service did not answer in time");
    if (ex.cut()) throw OrvoSocketError(0, "the connection was closed");
    switch (ex.error()) {
    case QNetworkReply::SslHandshakeFailedError:
        throw OrvoTlsError("the secure connection could not be verified");
    case QNetworkReply::TimeoutError:
        throw OrvoTimeLimitError("the connection timed out");
    case QNetworkReply::HostNotFoundError:
        throw OrvoSocketError(-2, "failed host lookup");
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        throw OrvoHttpProtocolError("the answer broke the protocol");
    default:
        throw OrvoSocketError(0, "the connection failed");
    }
}

// Searches the raw Set-Cookie line from the second part on, as the first is the cookie itself:
// "a=b; Max-Age=3600; Path=/" gives 3600. A Max-Age that is no number is passed over.
std::optional<qint64> maxAgeOf(const QByteArray &line) {
    const QList<QByteArray> parts = line.split(';');
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const int eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "max-age") continue;
        bool ok = false;
        const qint64 secs = part.mid(eq + 1).trimmed().toLongLong(&ok);
        if (ok) return secs;
    }
    return std::nullopt;
}

} // namespace

// Success needs HTTP 200 together with code 200, or a known restart status; anything else throws.
// The flag returned beside the data says whether the reply's cookies may be used.
OrvoAnswer decodeOrvoAnswer(const QString &path, int httpStatus, const QByteArray &body,
                            const std::optional<ordered_json> &requestBody) {
    const bool qr = isQrPath(path);
    ordered_json answer;
    try {
        answer = parseJsonInput(std::string_view(body.constData(), size_t(body.size())));
    } catch (const ordered_json::parse_error &) {
        throw OrvoFormatError("the answer is not JSON");
    } catch (const JsonTooDeep &) {
        throw OrvoFormatError("the answer is nested too deeply");
    }
    if (!answer.is_object()) throw OrvoFormatError("the answer is not a JSON object");
    const ordered_json code = answer.contains("code") ? answer["code"] : ordered_json();
    // An integer code that an int holds; any other counts as no integer.
    const std::optional<int> codeInt = code.is_number_integer() ? jsonIntIn(code) : std::nullopt;
    const bool codeIsInt = codeInt.has_value();
    const int codeNumber = codeInt.value_or(0);

    static const std::set<int> rebootWords = {0, -1, 2, -2, -3};
    // A restart may be answered with a status and no code, and is then returned whole. 1 is not in
    // the set, so value_or(1) makes an integer too large for int fail the lookup.
    if (path == QLatin1String("/rebootComputer") && httpStatus == 200 && code.is_null() && answer.contains("status") &&
        answer["status"].is_number_integer() && rebootWords.count(jsonIntIn(answer["status"]).value_or(1)))
        return {answer, false};

    if (httpStatus == 200 && codeIsInt && codeNumber == 200) {
        ordered_json data = answer.contains("data") ? answer["data"] : ordered_json();
        // Missing or null data becomes an empty object, so callers can search the result without
        // testing its type.
        if (data.is_null()) data = ordered_json::object();
        if (!data.is_object()) throw OrvoShapeError("\"data\" is not an object");
        const bool redeem = path == QLatin1String("/api/line/qr/native-redeem");
        // Of the QR paths, only the redeem step can go on to take a cookie.
        if (qr && !redeem) return {data, false};
        if (redeem) {
            // The cookie of a QR sign-in counts only for the attempt this
            // client started.
            const bool authenticated = data.contains("status") && data["status"] == "authenticated" && requestBody &&
                                       requestBody->contains("state") && data.contains("state") &&
                                       data["state"] == (*requestBody)["state"];
            if (!authenticated) return {data, false};
        }
        return {data, true};
    }

    if (qr) {
        // Under HTTP 200 the service's own code is the status, or -1 when it is no integer;
        // otherwise the HTTP status stands.
        const int status = httpStatus == 200 ? (codeIsInt ? codeNumber : -1) : httpStatus;
        throw OrvoError(QStringLiteral("本次掃碼請求未能完成，請重新取碼"), status, {}, httpStatus);
    }
    const QString message = answer.contains("message") && answer["message"].is_string()
                                ? QString::fromStdString(answer["message"].get<std::string>())
                                : QStringLiteral("ORVO 服務暫時無法使用");
    // HTTP 200 with code 401 gives 401, and HTTP 500 gives 500 whatever the code says. HTTP 200
    // without an integer code gives 200, which OrvoController::reboot() takes as an unclear
    // outcome.
    const int status = httpStatus == 200 && codeIsInt ? codeNumber : httpStatus;
    const QString reason = answer.contains("reason") && answer["reason"].is_string()
                               ? QString::fromStdString(answer["reason"].get<std::string>())
                               : QString();
    throw OrvoError(message, status, reason, httpStatus);
}

// A cookie must pass every test in the loop, and the last one that does wins. With none, the
// caller keeps the session it has.
std::optional<OrvoSessionCookie> orvoSessionCookie(const QString &serviceBase, const QByteArray &setCookie, bool qrPath,
                                                   const QDateTime &now) {
    std::optional<OrvoSessionCookie> chosen;
    // Qt joins repeated Set-Cookie headers with line breaks. Each line is parsed alone, so
    // maxAgeOf() reads the attributes of the same cookie.
    for (const QByteArray &line : setCookie.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(line);
        if (parsed.isEmpty()) continue;
        const QNetworkCookie &c = parsed.first();
        const QString name = QString::fromUtf8(c.name());
        if (qrPath && name != QLatin1String("orvo.sid.user")) continue;
        const std::optional<QString> domain = c.domain().isEmpty() ? std::nullopt : std::optional<QString>(c.domain());
        if (!acceptsOrvoCookieScope(serviceBase, domain)) continue;
        if (!name.endsWith(QLatin1String(".user"))) continue;
        if (!c.isHttpOnly()) continue;
        if (c.path() != QLatin1String("/")) continue;
        if (serviceBase.startsWith(QLatin1String("https:")) && !c.isSecure()) continue;
        std::optional<QDateTime> expiry;
        // Max-Age outranks Expires: with Max-Age=60 at 12:00:00 the session ends at 12:01:00,
        // whatever Expires says.
        if (auto maxAge = maxAgeOf(line)) expiry = now.addSecs(*maxAge);
        else if (c.expirationDate().isValid()) expiry = c.expirationDate().toUTC();
        // A QR sign-in must bring a value and an expiry still ahead; elsewhere the expiry may be
        // missing.
        if (qrPath && (c.value().isEmpty() || !expiry || *expiry <= now)) continue;
        chosen = OrvoSessionCookie{name + QLatin1Char('=') + QString::fromUtf8(c.value()), expiry};
    }
    return chosen;
}

OrvoApi::OrvoApi(QString baseUrl, std::shared_ptr<OrvoFailureLog> failureLog, std::shared_ptr<UiClock> clock,
                 OrvoApiOptions options)
    : baseUrl_(std::move(baseUrl)), failureLog_(std::move(failureLog)), clock_(std::move(clock)),
      options_(std::move(options)) {}

OrvoApi::~OrvoApi() = default;

QNetworkAccessManager &OrvoApi::client() {
    if (!client_) {
        client_ = std::make_unique<QNetworkAccessManager>();
        // Qt would store and send cookies and follow redirects by itself;
        // this client keeps one cookie by its own rules and follows nothing.
        client_->setCookieJar(nullptr);
        client_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *client_;
}

// The generation and cookie change before cut is emitted, so whatever reacts to it sees the new
// state. cut comes before the manager is destroyed, while each exchange can still abort its own
// reply.
void OrvoApi::clear() {
    ++requestGeneration_;
    cookie_.clear();
    expires_.reset();
    emit cut();
    client_.reset(); // open connections go with it
    client();
}

void OrvoApi::restoreSession(const QString &cookie, const QDateTime &expires) {
    cookie_ = cookie;
    expires_ = expires;
}

// Shares the failure log and the clock but has its own cookie, generation and connections, so
// clear() on one leaves the other's requests running.
std::unique_ptr<OrvoApi> OrvoApi::sibling(const QString &cookie, const QDateTime &expires) const {
    auto other = std::make_unique<OrvoApi>(baseUrl_, failureLog_, clock_, options_);
    other->restoreSession(cookie, expires);
    return other;
}

// Gives the data object or throws an OrvoError; once sending has begun, other exceptions are
// turned into one in the last catch.
QCoro::Task<ordered_json> OrvoApi::request(QString path, std::optional<ordered_json> body) {
    // Taken before any wait, to tell afterwards whether clear() ran in between.
    const int g = requestGeneration_;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A held cookie needs an expiry that lies ahead; a missing or past one fails as a 401 before
    // anything is sent. Without a cookie the request goes out unsigned.
    if (!cookie_.isEmpty() && (!expires_ || *expires_ <= now)) throw OrvoError(kSignedOut, 401);

    const bool qr = isQrPath(path);
    QNetworkRequest req(QUrl(baseUrl_ + path));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!options_.extraCaCertificates.isEmpty()) ssl.addCaCertificates(options_.extraCaCertificates);
    req.setSslConfiguration(ssl);
    req.setRawHeader("accept", "application/json");
    req.setRawHeader("Origin", baseUrl_.toUtf8());
    req.setRawHeader("X-ORVO-Portal", "user");
    req.setRawHeader("X-ORVO-Remote", "1");
    if (path == QLatin1String("/rebootComputer")) req.setRawHeader("X-ORVO-Device", "1");
    if (!cookie_.isEmpty() && !qr) req.setRawHeader("cookie", cookie_.toUtf8());

    std::optional<int> s;
    try {
        QNetworkReply *reply = nullptr;
        if (body) {
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
            reply = client().post(req, QByteArray::fromStdString(body->dump()));
        } else {
            reply = client().get(req);
        }
        // Trust, cookies and time limits stay ours; a guard tells whether
        // this client still exists once the exchange has ended.
        QPointer<OrvoApi> alive(this);
        auto exchange = std::make_unique<Exchange>(reply, options_.limits, *clock_, *this);
        co_await exchange->ended();
        // Must come before any member is used. s is still empty here, so the catch below does not
        // reach for the failure log of a client that is gone.
        if (!alive) throw OrvoError(kStateChanged, 0);
        s = exchange->status();
        if (exchange->tooLarge()) throw OrvoError(QStringLiteral("ORVO 回應過大，請稍後重試"), 0);
        // The answer belongs to a state that clear() has ended; going on could store its cookie in
        // the new one.
        if (requestGeneration_ != g) throw OrvoError(kStateChanged, 0);
        if (!s || exchange->error() != QNetworkReply::NoError) {
            // An HTTP status of its own (401, 404, 500, ...) is no transport
            // failure: its body is read like any other.
            const auto e = exchange->error();
            // A 404 comes with a Qt error from the content range and its body is still decoded. A
            // connection lost halfway may have status 200, but its error lies outside both ranges
            // and counts as a transport failure.
            const bool httpStatusError =
                s && (e == QNetworkReply::NoError ||
                      (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
                      (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError));
            if (!httpStatusError) throwTransport(*exchange);
        }

        // s holds a value here: without a status the block above has thrown.
        OrvoAnswer answer = decodeOrvoAnswer(path, *s, exchange->body(), body);
        if (answer.takesCookies)
            if (auto session =
                    orvoSessionCookie(baseUrl_, exchange->setCookie(), qr, QDateTime::currentDateTimeUtc())) {
                cookie_ = session->cookie;
                expires_ = session->expires;
            }
        co_return std::move(answer.data);
    } catch (const OrvoError &) {
        // This error already has its wording, so it passes unchanged and is logged only if an HTTP
        // status arrived.
        if (s) failureLog_->record(OrvoFailure::http, s);
        throw;
    } catch (...) {
        // A bad status outranks the exception: an HTML page under HTTP 502 fails as JSON, yet is
        // reported as HTTP 502 and not as a format error.
        const bool statusKnownAndBad = s && *s != 200;
        const OrvoFailure failure =
            statusKnownAndBad ? OrvoFailure::http : classifyOrvoFailure(std::current_exception());
        failureLog_->record(failure, s);
        QString message;
        if (s == 401) message = kSignedOut;
        else if (failure == OrvoFailure::http && s)
            message =
                QStringLiteral("ORVO 服務暫時無法使用（HTTP ") + QString::number(*s) + QStringLiteral("），請稍後再試");
        else message = orvoFailureMessage(failure);
        throw OrvoError(message, statusKnownAndBad ? *s : -1, {}, s, failure);
    }
}

} // namespace velmora
