/*
 * Sends one HTTP request and returns the whole reply, by one of two roads that sendRequest()
 * chooses between. viaCore() hands the request to the core, polls for the answer by URL and lets
 * parseCoreAnswer() check its JSON. direct() uses Qt's network classes and follows redirects under
 * its own rules. An HTTP status such as 404 comes back as a normal response; HttpError means that
 * no usable answer was obtained or that a redirect was refused. The http helpers wrap the same
 * path in a service made for one request.
 */
#include "utils/http_service.h"

#include "generated_bridge/velmora_impl.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <memory>

namespace velmora {

QString httpMethodName(HttpMethod m) {
    switch (m) {
    case HttpMethod::get:
        return QStringLiteral("get");
    case HttpMethod::post:
        return QStringLiteral("post");
    case HttpMethod::put:
        return QStringLiteral("put");
    case HttpMethod::delete_:
        return QStringLiteral("delete");
    }
    // Reached only by a value outside the enum. As the switch has no default, a compiler can point
    // out a new method that has no name here.
    return {};
}

// Reads bodyBytes, not body. For a reply through the core those bytes are its text encoded again;
// for a direct one they are what the server sent.
QString decode_http_response(const HttpResponse &response) { return QString::fromUtf8(response.bodyBytes); }

HttpHeaders getHttpHeaders(VelmoraImpl &impl) {
    // The token is read at each call, so one stored later is picked up by the next request that
    // asks for headers.
    return {{QStringLiteral("Authorization"),
             QStringLiteral("Bearer ") + impl.mainGetLocalOption(QStringLiteral("access_token"))}};
}

QCoro::Task<HttpResponse> HttpService::sendRequest(QString url, HttpMethod method, std::optional<HttpHeaders> headers,
                                                   std::optional<QString> body) {
    // Given headers replace the default, nothing is merged: a map with only "Authorization" gets
    // no Content-Type added here.
    HttpHeaders h =
        headers ? *headers : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    // On unless explicitly "N".
    const std::shared_ptr<bool> alive = alive_;
    bool useCore = impl_.mainGetLocalOption(QStringLiteral("enable-ui-http-on-core")) != QLatin1String("N");
    // Asked only when the option is "N": a true proxy status still sends the request through the
    // core.
    if (!useCore) useCore = co_await impl_.mainGetProxyStatus();
    // The service may have gone during the await above. The flag is a shared copy and can still be
    // read, but no member may be touched before this check.
    if (!*alive) throw HttpError(QStringLiteral("The HTTP request was abandoned"));
    if (useCore) co_return co_await viaCore(std::move(url), method, std::move(h), std::move(body));
    co_return co_await direct(std::move(url), method, std::move(h), std::move(body));
}

namespace {

// Parses the core's {"status_code", "headers", "body"} answer.
std::optional<HttpResponse> parseCoreAnswer(const QString &answer, QString *error) {
    // Each return without a response sets *error first; on success it is left alone.
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = pe.error != QJsonParseError::NoError ? pe.errorString() : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    const auto status = o.value(QLatin1String("status_code"));
    const auto headers = o.value(QLatin1String("headers"));
    const auto body = o.value(QLatin1String("body"));
    // toInt() gives 0 for a number that is not a whole int, so 200.5 is compared with 0 and
    // refused, while 200.0 passes.
    if (!status.isDouble() || status.toDouble() != double(status.toInt())) {
        *error = QStringLiteral("\"status_code\" is not an integer");
        return std::nullopt;
    }
    if (!headers.isObject()) {
        *error = QStringLiteral("\"headers\" is not an object");
        return std::nullopt;
    }
    if (!body.isString()) {
        *error = QStringLiteral("\"body\" is not a text");
        return std::nullopt;
    }
    HttpResponse r;
    r.statusCode = status.toInt();
    const QJsonObject ho = headers.toObject();
    for (auto it = ho.begin(); it != ho.end(); ++it) {
        // One value of another type rejects the whole answer rather than dropping that header.
        if (!it.value().isString()) {
            *error = QStringLiteral("a header value is not a text");
            return std::nullopt;
        }
        r.headers.insert(it.key(), it.value().toString());
    }
    r.body = body.toString();
    r.bodyBytes = r.body.toUtf8();
    return r;
}

} // namespace

QCoro::Task<HttpResponse> HttpService::viaCore(QString url, HttpMethod method, HttpHeaders headers,
                                               std::optional<QString> body) {
    QJsonObject h;
    for (auto it = headers.begin(); it != headers.end(); ++it) h.insert(it.key(), it.value());
    // Everything the loop needs is copied into the coroutine, because the service may go at each
    // await. impl refers to the binding and is used only after *alive has been checked again.
    const std::shared_ptr<bool> alive = alive_;
    const int pollMs = pollIntervalMs_;
    VelmoraImpl &impl = impl_;
    auto abandoned = [] { return HttpError(QStringLiteral("The HTTP request was abandoned")); };
    // The request is only handed over here; its answer is fetched below under the same URL.
    co_await impl.mainHttpRequest(url, httpMethodName(method), body,
                                  QString::fromUtf8(QJsonDocument(h).toJson(QJsonDocument::Compact)));
    // Ends with an answer or an exception; the loop has no time-out of its own.
    for (;;) {
        if (!*alive) throw abandoned();
        const std::optional<QString> answer = co_await impl.mainGetHttpStatus(url);
        if (!*alive) throw abandoned();
        if (!answer) throw HttpError(QStringLiteral("The HTTP request failed"));
        // A single space means that there is no answer yet. At the default gap of 100 ms, a reply
        // that takes one second costs about ten polls.
        if (*answer == QLatin1String(" ")) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(pollMs));
            continue;
        }
        QString error;
        if (auto r = parseCoreAnswer(*answer, &error)) co_return *r;
        // The answer holds the body of the reply, and account replies carry
        // tokens and member records: its length is all that leaves here.
        const QString length = QStringLiteral("<%1 characters>").arg(answer->size());
        qDebug().noquote() << "Failed to parse response\n" + length + "\nError:\n" + error;
        throw HttpError(QStringLiteral("Failed to parse response.\n") + length + QStringLiteral("\nError: ") + error);
    }
}

namespace {

// Hops count from 0, so the replies of hops 0 to 4 may redirect and a redirect at hop 5 throws: at
// most six requests go out.
constexpr int kMaxRedirects = 5;

// A port left out counts as the scheme's default, so https on a host equals https on that host at
// 443, while http at 8080 differs from http without a port.
bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

// After its settings are copied at the top, this touches no member. Unlike viaCore() it needs no
// alive check and can finish after its service has gone.
QCoro::Task<HttpResponse> HttpService::direct(QString url, HttpMethod method, HttpHeaders headers,
                                              std::optional<QString> body) {
    // A client for this request alone, closed afterwards whatever happens.
    auto nam = std::make_unique<QNetworkAccessManager>();
    QUrl target(url);
    // Copied: the service may go while the request runs.
    const int timeoutMs = directTimeoutMs_;
    const QList<QSslCertificate> extraCa = extraCa_;
    // Redirects are followed here rather than by Qt, so that the bearer
    // header and cookies stay with the origin they were meant for and an
    // https request never goes on over plain http.
    for (int hop = 0;; ++hop) {
        QNetworkRequest req{target};
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            // Qt undoes only the compression it asked for itself: a caller's
            // own "Accept-Encoding" would leave the body compressed.
            if (it.key().compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0) continue;
            // Set anew on every hop from the map, which a redirect to another origin may have
            // trimmed.
            req.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
        }
        req.setTransferTimeout(timeoutMs);
        if (!extraCa.isEmpty()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(extraCa);
            req.setSslConfiguration(ssl);
        }
        // Rebuilt on every hop because a redirect may have dropped the body. A GET sends none,
        // even if the caller gave one.
        const QByteArray payload = body ? body->toUtf8() : QByteArray();
        QNetworkReply *reply = nullptr;
        switch (method) {
        case HttpMethod::get:
            reply = nam->get(req);
            break;
        case HttpMethod::post:
            reply = nam->post(req, payload);
            break;
        case HttpMethod::put:
            reply = nam->put(req, payload);
            break;
        case HttpMethod::delete_:
            // Qt's deleteResource() takes no body, so a DELETE goes out as a custom request.
            reply = nam->sendCustomRequest(req, "DELETE", payload);
            break;
        }
        // Destroyed at the end of each hop, and so before the client that made it.
        std::unique_ptr<QNetworkReply> owned(reply);
        // Waits a second longer than the transfer time-out, 31000 ms against the default 30000, so
        // that Qt normally ends an idle request first. Both limits start again with each hop.
        co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(timeoutMs + 1000));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Aborting sets OperationCanceledError, which the text below reports as a time-out.
        if (!reply->isFinished()) reply->abort();
        if (!status.isValid()) {
            // No HTTP answer at all: a time-out, a refused connection, a TLS failure.
            throw HttpError(reply->error() == QNetworkReply::OperationCanceledError
                                ? QStringLiteral("The HTTP request timed out")
                                : reply->errorString());
        }
        const int code = status.toInt();
        const QByteArray location = reply->rawHeader("Location");
        // A redirect status without a Location is no redirect here and is returned like other
        // replies.
        if ((code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && !location.isEmpty()) {
            if (hop >= kMaxRedirects) throw HttpError(QStringLiteral("Too many redirects"));
            // Location may be relative, so it is resolved against the URL of this hop, not the one
            // first asked for.
            const QUrl next = target.resolved(QUrl::fromEncoded(location));
            if (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))
                throw HttpError(QStringLiteral("Refused a redirect to another scheme"));
            if (target.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https"))
                throw HttpError(QStringLiteral("Refused a redirect from https to http"));
            // The map is this request's own copy, so headers removed here stay away on later hops,
            // even if one leads back to the first origin.
            if (!sameOrigin(target, next)) {
                for (auto it = headers.begin(); it != headers.end();) {
                    const QString name = it.key().toLower();
                    if (name == QLatin1String("authorization") || name == QLatin1String("cookie"))
                        it = headers.erase(it);
                    else ++it;
                }
            }
            // A 303 turns each method into a GET, 301 and 302 only a POST: a PUT answered with 302
            // is sent again as a PUT. 307 and 308 keep method and body.
            if (code == 303 || ((code == 301 || code == 302) && method == HttpMethod::post)) {
                method = HttpMethod::get;
                body.reset();
            }
            target = next;
            continue;
        }
        HttpResponse r;
        r.statusCode = code;
        // Names are stored in lower case, so look them up that way. If two pairs share a name, the
        // later value replaces the earlier one.
        for (const auto &pair : reply->rawHeaderPairs())
            r.headers.insert(QString::fromUtf8(pair.first).toLower(), QString::fromUtf8(pair.second));
        r.bodyBytes = reply->readAll();
        r.body = QString::fromUtf8(r.bodyBytes);
        co_return r;
    }
}

namespace http {
QCoro::Task<HttpResponse> get(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers) {
    // The service lives in this coroutine until the request is done. Returning the inner task
    // without awaiting it would destroy the service at once, and a request through the core would
    // fail as abandoned. The three helpers below work the same way.
    HttpService s(impl);
    co_return co_await s.sendRequest(std::move(url), HttpMethod::get, std::move(headers));
}
QCoro::Task<HttpResponse> post(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers,
                               std::optional<QString> body) {
    HttpService s(impl);
    co_return co_await s.sendRequest(std::move(url), HttpMethod::post, std::move(headers), std::move(body));
}
QCoro::Task<HttpResponse> put(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers,
                              std::optional<QString> body) {
    HttpService s(impl);
    co_return co_await s.sendRequest(std::move(url), HttpMethod::put, std::move(headers), std::move(body));
}
QCoro::Task<HttpResponse> deleteRequest(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers,
                                        std::optional<QString> body) {
    HttpService s(impl);
    co_return co_await s.sendRequest(std::move(url), HttpMethod::delete_, std::move(headers), std::move(body));
}
} // namespace http

} // namespace velmora
