// HTTP to the account server: through the core (which applies its own proxy
// and network settings) or directly.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora {

class VelmoraImpl;

enum class HttpMethod { get, post, put, delete_ };
QString httpMethodName(HttpMethod m); // "get", "post", "put", "delete"

using HttpHeaders = QMap<QString, QString>;

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QString body;
    QByteArray bodyBytes;
};

class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString &text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString &text() const { return text_; }

private:
    QString text_;
};

class HttpService {
public:
    explicit HttpService(VelmoraImpl &impl) : impl_(impl) {}
    // A request still under way when its service goes (its window closed)
    // fails at its next step instead of reaching the gone binding.
    ~HttpService() { *alive_ = false; }
    HttpService(const HttpService &) = delete;
    HttpService &operator=(const HttpService &) = delete;

    // Without headers the request carries exactly {"Content-Type": "application/json"}.
    QCoro::Task<HttpResponse> sendRequest(QString url, HttpMethod method, std::optional<HttpHeaders> headers = {},
                                          std::optional<QString> body = {});

    // Time-out of one direct request (30 s); tests shorten it.
    void setDirectTimeoutMs(int ms) { directTimeoutMs_ = ms; }
    // Gap between two polls of the core's answer (100 ms).
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }
    // Authorities trusted beside the system's on the direct road (a server
    // with a private CA; tests).
    void setExtraCaCertificates(QList<QSslCertificate> certificates) { extraCa_ = std::move(certificates); }

private:
    QCoro::Task<HttpResponse> viaCore(QString url, HttpMethod method, HttpHeaders headers, std::optional<QString> body);
    QCoro::Task<HttpResponse> direct(QString url, HttpMethod method, HttpHeaders headers, std::optional<QString> body);

    VelmoraImpl &impl_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QList<QSslCertificate> extraCa_;
    int directTimeoutMs_ = 30000;
    int pollIntervalMs_ = 100;
};

namespace http {
QCoro::Task<HttpResponse> get(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers = {});
QCoro::Task<HttpResponse> post(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers = {},
                               std::optional<QString> body = {});
QCoro::Task<HttpResponse> put(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers = {},
                              std::optional<QString> body = {});
// "delete" is a keyword in C++.
QCoro::Task<HttpResponse> deleteRequest(VelmoraImpl &impl, QString url, std::optional<HttpHeaders> headers = {},
                                        std::optional<QString> body = {});
} // namespace http

// {"Authorization": "Bearer " + the stored access token}.
HttpHeaders getHttpHeaders(VelmoraImpl &impl);

// The body as UTF-8, malformed sequences replaced rather than rejected.
QString decode_http_response(const HttpResponse &response);

} // namespace velmora
