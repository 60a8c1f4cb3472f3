// The signed test-update feed: a manifest signed with Ed25519, fetched over
// HTTPS from 127.0.0.1, checked against the running revision and, on
// request, the archive it names streamed through SHA-256 (never stored).
// The reader below is kept apart so that other update code fetches through
// the same bounded, redirect-refusing session.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkRequest;

namespace velmora::host {

// The feed's own failure kinds, in this order.
enum class Failure { configuration, response, signature, target, version, contents };

struct FeedFailure : std::exception {
    explicit FeedFailure(Failure k) : kind(k) {}
    const char *what() const noexcept override;
    Failure kind;
};

// Errors of others passed on unchanged: the transport (time-outs, TLS,
// connection), the decoding of the envelope or manifest, the key parser.
struct FeedPassedOnError : std::runtime_error {
    enum class Source { transport, decoding, key };
    FeedPassedOnError(Source s, const QString &text) : std::runtime_error(text.toStdString()), source(s) {}
    Source source;
};

// The task delegate of every request: redirects are answered with no new
// request, so a 3xx arrives as the response itself.
class NoRedirect {
public:
    void applyTo(QNetworkRequest &request) const;
};

// What the session trusts: the system's authorities, or only the one given
// (a PEM text). Certificate checks are never turned off.
struct FeedTrust {
    QByteArray authorityPem;
};

// An ephemeral HTTPS session: no cookie jar, cache or credentials, 12 s
// without data and 90 s in all per request, redirects refused.
class FeedSession {
public:
    static constexpr int kChunk = 65536;
    static constexpr int kIdleTimeoutMs = 12000;
    static constexpr int kTotalTimeoutMs = 90000;

    FeedSession(NoRedirect delegate, FeedTrust trust);
    ~FeedSession(); // aborts every running request
    FeedSession(const FeedSession &) = delete;
    FeedSession &operator=(const FeedSession &) = delete;

    // GETs the URL and hands its body to the consumer in chunks of kChunk
    // bytes (the last one shorter), never more than limit bytes in all;
    // answers the number of body bytes. Not HTTP, not 200, another URL or a
    // declared length above the limit: `response`, before the body; more
    // body than the limit: `contents`.
    QCoro::Task<qint64> read(QUrl url, qint64 limit, std::function<void(QByteArrayView)> consumer);

    // Sent with every later request; empty: Qt's own.
    void setUserAgent(const QString &agent) { userAgent_ = agent; }

private:
    NoRedirect delegate_;
    QString userAgent_;
    QSslConfiguration tlsConfiguration_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

// RFC 4648 base64 with padding and nothing else in it; nullopt otherwise.
std::optional<QByteArray> decodeStrictBase64(const QByteArray &text);
// Lower-case hexadecimal of bytes.
QString lowerHex(const unsigned char *bytes, size_t n);
// The payload of a signed envelope {"payload": base64, "signature": base64
// Ed25519 signature of the payload's bytes}, once the signature is verified
// with the raw 32-byte key; `signature` when it is not, a decoding error when
// the envelope is malformed.
QByteArray openSignedEnvelope(const QByteArray &envelope, const std::array<unsigned char, 32> &key);

// The host's update platform: the dictionary's text, else the build's.
QString defaultUpdatePlatform();
bool isAcceptedUpdatePlatform(const QString &platform);

class TarrowUpdateFeed {
public:
    static constexpr qint64 kManifestLimit = 65536;
    static constexpr qint64 kMaxArchiveSize = 268435456;

    struct Result {
        QString version;
        bool newer = false;
    };

    // Fails with `configuration` unless the origin is exactly
    // "https://127.0.0.1:<port>" and the key is base64; a key that is not 32
    // bytes is the key parser's error.
    TarrowUpdateFeed(const QString &origin, const QString &publicKey, const QString &current, NoRedirect delegate,
                     FeedTrust trust = {}, QString platform = defaultUpdatePlatform());

    QCoro::Task<Result> check(bool verifyFile);

private:
    // [X, Y, Z, N] of a revision "X.Y.Z-rN"; fails with `version`.
    static std::array<uint32_t, 4> revision(const QString &text);

    QUrl origin_;
    QString current_;
    std::array<unsigned char, 32> key_{};
    QString platform_;
    std::unique_ptr<FeedSession> session_;
};

} // namespace velmora::host
