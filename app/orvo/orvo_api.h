// The member service's client: one JSON request per call over HTTPS (or http
// on a loopback host), the member's session cookie kept here and nowhere
// else (no cookie store), redirects never followed, every failure an
// OrvoError ready for the member.
#pragma once

#include "orvo/orvo_failure.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

struct OrvoTimeLimits {
    std::chrono::milliseconds connect{15000}; // to make the connection
    std::chrono::milliseconds open{20000};    // to open the request (connection and sending)
    std::chrono::milliseconds head{20000};    // for the answer's head once the request is sent
    std::chrono::milliseconds bodyGap{20000}; // between two pieces of the body
};

struct OrvoApiOptions {
    OrvoTimeLimits limits;
    // Certificate authorities trusted beside the system's (tests add theirs).
    QList<QSslCertificate> extraCaCertificates;
};

// Answers larger than this (decoded) are refused before they are parsed.
inline constexpr qint64 kOrvoMaxAnswerBytes = 1048576;

// What an answer of the service means once its head and body are in.
struct OrvoAnswer {
    nlohmann::ordered_json data; // what the request answers
    bool takesCookies = false;   // a success whose cookies may set the session
};
// Throws OrvoError for a failure answer, OrvoFormatError for a body that is
// not a JSON object and OrvoShapeError for a success whose "data" is no object.
OrvoAnswer decodeOrvoAnswer(const QString &path, int httpStatus, const QByteArray &body,
                            const std::optional<nlohmann::ordered_json> &requestBody);

struct OrvoSessionCookie {
    QString cookie; // name "=" value
    std::optional<QDateTime> expires;
};
// The session cookie among an answer's Set-Cookie lines (joined by "\n") by
// the service's rules, the last one that passes; none when none passes.
std::optional<OrvoSessionCookie> orvoSessionCookie(const QString &serviceBase, const QByteArray &setCookie, bool qrPath,
                                                   const QDateTime &now);

class OrvoApi : public QObject {
    Q_OBJECT
public:
    OrvoApi(QString baseUrl, std::shared_ptr<OrvoFailureLog> failureLog, std::shared_ptr<UiClock> clock,
            OrvoApiOptions options = {});
    ~OrvoApi() override;

    // GET without a body, POST with one; answers the answer's "data" object
    // (the whole answer for reboot results). Every failure is an OrvoError.
    QCoro::Task<nlohmann::ordered_json> request(QString path, std::optional<nlohmann::ordered_json> body = {});

    // Forgets the session and cuts every request in flight: none of them
    // delivers its answer.
    void clear();

    // A session handed over from a remembered sign-in.
    void restoreSession(const QString &cookie, const QDateTime &expires);

    // Another client of the same service, trust and failure log, carrying
    // the given session (sign-out ends the old session with one).
    std::unique_ptr<OrvoApi> sibling(const QString &cookie, const QDateTime &expires) const;

    const QString &baseUrl() const { return baseUrl_; }
    // name "=" value of the session cookie; empty when there is none.
    const QString &cookie() const { return cookie_; }
    const std::optional<QDateTime> &expires() const { return expires_; }
    int requestGeneration() const { return requestGeneration_; }
    OrvoFailureLog &failureLog() const { return *failureLog_; }

signals:
    // clear() was called: exchanges in flight end at once.
    void cut();

private:
    QNetworkAccessManager &client();

    QString baseUrl_;
    std::shared_ptr<OrvoFailureLog> failureLog_;
    std::shared_ptr<UiClock> clock_;
    OrvoApiOptions options_;
    std::unique_ptr<QNetworkAccessManager> client_;
    QString cookie_;
    std::optional<QDateTime> expires_;
    int requestGeneration_ = 0;
};

} // namespace velmora
