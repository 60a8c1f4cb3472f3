// Sign-in by scanning a QR code: a device flow at the member service. Each
// attempt carries a proof (state, device code, code verifier) so that an
// abandoned attempt can be cancelled at the service and a retry can retire
// the previous one ("previous"): no half-finished code is left open.
#pragma once

#include "platform/clock.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora {

struct OrvoQrProof {
    QString state;
    QString deviceCode;
    QString codeVerifier;
    nlohmann::ordered_json toBody() const;
    bool operator==(const OrvoQrProof &) const = default;
};

// What the panel shows: the phone page's address and when it stops working.
struct OrvoQrTicket {
    QUrl phoneUrl;
    QDateTime expiresAt; // local time
};

// A protocol failure of the QR flow, with the member's text.
class OrvoQrError : public std::runtime_error {
public:
    explicit OrvoQrError(QString message) : std::runtime_error(message.toStdString()), message_(std::move(message)) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

// A one-shot signal: completed once, waited on together with delays.
class OrvoCancelSignal {
public:
    bool completed() const { return completed_; }
    void complete();
    int listen(std::function<void()> listener);
    void unlisten(int id);

private:
    bool completed_ = false;
    int next_ = 0;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
};

// The fixed body of every status, redeem and cancel call, then the proof's.
nlohmann::ordered_json orvoQrRequestBody(const OrvoQrProof &proof);

// One attempt. Kept by shared pointer: the running flow holds it alive.
class OrvoInlineQr : public std::enable_shared_from_this<OrvoInlineQr> {
public:
    using Request = std::function<QCoro::Task<nlohmann::ordered_json>(QString, std::optional<nlohmann::ordered_json>)>;

    // serviceBase: the origin the phone page must belong to.
    OrvoInlineQr(QString serviceBase, std::shared_ptr<UiClock> clock);

    // Ends once the member is signed in (the client holds the cookie) or the
    // attempt was cancelled; throws OrvoQrError or OrvoError otherwise.
    QCoro::Task<void> run(Request request, std::function<void()> onChange, std::optional<OrvoQrProof> previous);
    void cancel();
    // Hands this attempt's proof to the next one and stops this attempt;
    // none unless a code is shown and the attempt still runs.
    std::optional<OrvoQrProof> handOff();
    void discardRecoveryProof();

    const std::optional<OrvoQrTicket> &ticket() const { return ticket_; }
    const std::optional<OrvoQrProof> &proof() const { return proof_; }
    bool recovering() const { return recovering_; }
    bool handedOff() const { return handedOff_; }
    bool cancelled() const { return cancelSignal_.completed(); }
    static constexpr int kPollIntervalMs = 3000;
    static constexpr qint64 kLongestLifeMs = 900000;

    // 43 characters: 32 random bytes in base64url without padding.
    static QString nonce();
    // base64url (no padding) of the SHA-256 of the verifier's ASCII bytes.
    static QString challengeOf(const QString &verifier);

private:
    // Steps once this attempt's proof exists: true when signed in, false for
    // a cancel; throws for the error exit.
    QCoro::Task<bool> poll(Request request, std::function<void()> onChange, nlohmann::ordered_json created,
                           QString state);
    void sendCancel(const Request &request);
    qint64 nowMs() const { return clock_->epochMs(); }

    QString serviceBase_;
    std::shared_ptr<UiClock> clock_;
    OrvoCancelSignal cancelSignal_;
    std::optional<OrvoQrTicket> ticket_;
    std::optional<OrvoQrProof> proof_;
    bool recovering_ = false;
    bool handedOff_ = false;
};

// True when the phone page's address is one this client may show: the
// service's scheme and authority, no user information, the phone page's
// path, no query and a 64-digit hexadecimal fragment.
bool isOrvoPhoneUrl(const QString &serviceBase, const QString &phoneUrl);

} // namespace velmora
