/*
 * Fetches update data over HTTPS within fixed bounds and accepts it only after its signature and
 * contents have been tested. FeedSession::read hands a body to its consumer in chunks,
 * openSignedEnvelope checks an Ed25519 signature and returns the signed bytes, and
 * TarrowUpdateFeed::check joins the two and compares the manifest with the running revision.
 * Refusals by a rule of this code are thrown as FeedFailure with a kind; transport, decoding and
 * key size errors are thrown as FeedPassedOnError. Consumers receive bytes before the transfer is
 * complete, so they must not act on them until read() has returned.
 */
#include "update_feed.h"

#include <QAuthenticator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <sodium.h>

#include <optional>
#include <string_view>

namespace velmora::host {

namespace {

// what() indexes this with the number of the kind, so the order has to follow the enumerators of
// Failure, and a new kind needs its name at the same place.
constexpr const char *kFailureNames[] = {"configuration", "response", "signature", "target", "version", "contents"};

FeedPassedOnError decoding(const QString &what) { return {FeedPassedOnError::Source::decoding, what}; }

QJsonObject objectOf(const QByteArray &bytes, const char *what) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw decoding(QStringLiteral("%1 is no JSON object").arg(QLatin1String(what)));
    return doc.object();
}

QString textMember(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString()) throw decoding(QStringLiteral("%1 is missing or not text").arg(QLatin1String(name)));
    return v.toString();
}

// A JSON integer: a number without a fraction that fits 64 bits.
qint64 integerMember(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    const double d = v.toDouble();
    if (!v.isDouble() || d != double(qint64(d)))
        throw decoding(QStringLiteral("%1 is missing or not an integer").arg(QLatin1String(name)));
    return qint64(d);
}

// 64 digits are the 32 bytes of a SHA-256. Capitals are refused because the text is later compared
// exactly with lowerHex output and becomes part of the archive's name.
bool isLowerHexDigest(const QString &text) {
    if (text.size() != 64) return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// One number of a revision: canonical decimal, unsigned 32 bits.
std::optional<uint32_t> revisionNumber(const QString &text) {
    // Ten digits are enough for 4294967295 and keep the sum far from overflowing 64 bits;
    // 4294967296 passes here and fails the range test below. "0" is accepted and "007" is not, so
    // each number has one spelling.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0')) return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + uint64_t(c.unicode() - u'0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(value);
}

} // namespace

const char *FeedFailure::what() const noexcept { return kFailureNames[int(kind)]; }

std::optional<QByteArray> decodeStrictBase64(const QByteArray &text) {
    // Four characters carry three bytes, and the extra three cover a remainder: the 44 characters
    // of a 32-byte key reserve 36 bytes. The array is cut to the written length at the end.
    QByteArray out(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    size_t written = 0;
    const char *end = nullptr;
    // No characters are set to be ignored, so spaces and line breaks are not skipped. Because an
    // end pointer is passed, libsodium reports success when it stops at a foreign character; the
    // comparison with the text's end is what refuses such input.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), text.constData(),
                          size_t(text.size()), nullptr, &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.constData() + text.size())
        return std::nullopt;
    out.resize(qsizetype(written));
    return out;
}

// The high half of a byte comes first, so 0xAF gives "af".
QString lowerHex(const unsigned char *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(qsizetype(n * 2));
    for (size_t i = 0; i < n; ++i) {
        out += QLatin1Char(digits[bytes[i] >> 4]);
        out += QLatin1Char(digits[bytes[i] & 15]);
    }
    return out;
}

QByteArray openSignedEnvelope(const QByteArray &body, const std::array<unsigned char, 32> &key) {
    const QJsonObject envelope = objectOf(body, "the envelope");
    // Characters outside Latin-1 turn into "?", which is not in the base64 alphabet, so they make
    // the decoding fail instead of being dropped.
    const std::optional<QByteArray> payload = decodeStrictBase64(textMember(envelope, "payload").toLatin1());
    const std::optional<QByteArray> signature = decodeStrictBase64(textMember(envelope, "signature").toLatin1());
    if (!payload || !signature) throw decoding(QStringLiteral("the envelope holds no base64"));
    // The length is tested before the verification, which reads crypto_sign_BYTES from the pointer
    // whatever the array holds. sodium_init may be called repeatedly; only a negative answer is a
    // failure.
    if (sodium_init() < 0 || signature->size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature->constData()),
                                    reinterpret_cast<const unsigned char *>(payload->constData()),
                                    size_t(payload->size()), key.data()) != 0)
        throw FeedFailure(Failure::signature);
    // Exactly the bytes that were verified are returned, so callers parse these and not the
    // envelope.
    return *payload;
}

// A redirect then arrives as an ordinary reply with its 3xx status, which read() refuses because
// it accepts 200 only.
void NoRedirect::applyTo(QNetworkRequest &request) const {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

// Chosen when the program is built; any processor other than 64-bit ARM gets the x86_64 name.
QString defaultUpdatePlatform() {
#if defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("linux-arm64");
#else
    return QStringLiteral("linux-x86_64");
#endif
}

bool isAcceptedUpdatePlatform(const QString &platform) {
    return platform == QLatin1String("linux-x86_64") || platform == QLatin1String("linux-arm64");
}

// --- The session -------------------------------------------------------------

FeedSession::FeedSession(NoRedirect delegate, FeedTrust trust)
    : delegate_(delegate), manager_(std::make_unique<QNetworkAccessManager>()) {
    // Nothing of one request may reach another: no cookies, no cache, no
    // stored credentials, and no automatic redirects.
    manager_->setCookieJar(nullptr);
    manager_->setCache(nullptr);
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Strict transport records are also kept from one request to the next, so they are turned off
    // with the rest.
    manager_->setStrictTransportSecurityEnabled(false);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // This replaces the default list: with an authority given, certificates that only a system
    // authority vouches for are refused.
    if (!trust.authorityPem.isEmpty()) tls.setCaCertificates(QSslCertificate::fromData(trust.authorityPem, QSsl::Pem));
    tlsConfiguration_ = tls;
    // A request for credentials ends the reply, so the waiting read fails instead of answering it.
    QObject::connect(manager_.get(), &QNetworkAccessManager::authenticationRequired, manager_.get(),
                     [](QNetworkReply *reply, QAuthenticator *) { reply->abort(); });
}

// Replies are children of the manager and are deleted with it. Aborting them first ends their
// transfers while the manager still exists; a read() that resumes later finds its QPointer empty.
FeedSession::~FeedSession() {
    for (QNetworkReply *reply : manager_->findChildren<QNetworkReply *>()) reply->abort();
}

// Returns the number of bytes handed over; a body of exactly the limit is accepted. The view given
// to the consumer is valid only during the call, because the buffer behind it is reused. An
// exception from the consumer leaves through here and ends the transfer.
QCoro::Task<qint64> FeedSession::read(QUrl url, qint64 limit, std::function<void(QByteArrayView)> consumer) {
    QNetworkRequest request(url);
    delegate_.applyTo(request);
    // This limit starts anew whenever data moves, so a server sending a few bytes now and then
    // could hold the request open; the timer for the whole transfer further down ends that.
    request.setTransferTimeout(kIdleTimeoutMs);
    if (!userAgent_.isEmpty()) request.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
    request.setSslConfiguration(tlsConfiguration_);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    // A QPointer, because the session can be destroyed while this coroutine is suspended, and the
    // reply goes with it.
    QPointer<QNetworkReply> reply = manager_->get(request);
    // Ended and deleted later when this frame is left in any way, unless the
    // session went first and took it along.
    struct ReplyGuard {
        QPointer<QNetworkReply> reply;
        ~ReplyGuard() {
            if (!reply) return;
            reply->abort();
            reply->deleteLater();
        }
    } const guard{reply};
    // Memory stays at about one chunk whatever the server sends.
    reply->setReadBufferSize(kChunk);
    bool timedOut = false;
    QTimer whole;
    whole.setSingleShot(true);
    // The flag is set before the abort, so that the failure is reported as a timeout and not as
    // the cancellation Qt would name.
    QObject::connect(&whole, &QTimer::timeout, reply.data(), [&timedOut, r = reply.data()] {
        timedOut = true;
        r->abort();
    });
    whole.start(kTotalTimeoutMs);

    const auto transport = [&] {
        return FeedPassedOnError(FeedPassedOnError::Source::transport,
                                 timedOut ? QStringLiteral("the request took too long") : reply->errorString());
    };
    const qint64 cap = limit < 0 ? 0 : limit;
    bool headChecked = false;
    QByteArray buffer;
    buffer.reserve(kChunk);
    qint64 count = 0;
    for (;;) {
        // Waits only when nothing is buffered and more may come. The wait can also end without
        // data, so the loop starts again and looks at the state afresh.
        if (reply->bytesAvailable() == 0 && !reply->isFinished()) {
            co_await qCoro(reply.data()).waitForReadyRead(std::chrono::milliseconds(-1));
            // The session is gone at this point, so nothing of it or of the reply may be touched.
            if (!reply) throw FeedPassedOnError(FeedPassedOnError::Source::transport, QStringLiteral("cancelled"));
            continue;
        }
        // Done once, before the first byte of the body can reach the consumer.
        if (!headChecked) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Without an HTTP status the connection usually failed before an answer, and that
            // error is passed on; otherwise the answer itself is refused.
            if (!status.isValid()) {
                if (reply->error() != QNetworkReply::NoError) throw transport();
                throw FeedFailure(Failure::response);
            }
            if (status.toInt() != 200 || reply->url() != url) throw FeedFailure(Failure::response);
            const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
            // A declared length above the cap is refused without reading the body. The header may
            // be absent or too low, so the bytes are counted below as well.
            if (declared.isValid() && declared.toLongLong() > cap) throw FeedFailure(Failure::response);
            headChecked = true;
        }
        while (reply->bytesAvailable() > 0) {
            // Asks for no more than the room left, so the buffer meets kChunk exactly and cannot
            // pass it.
            const QByteArray piece = reply->read(kChunk - buffer.size());
            // Tested before the piece is kept: with a cap of 100 and 90 counted, a piece of 11 is
            // refused and none of it reaches the consumer.
            if (count + piece.size() > cap) throw FeedFailure(Failure::contents);
            buffer += piece;
            count += piece.size();
            if (buffer.size() == kChunk) {
                consumer(QByteArrayView(buffer));
                buffer.clear();
            }
        }
        // A reply can be finished while data still waits in it, so both conditions are needed to
        // keep the tail of the body.
        if (reply->isFinished() && reply->bytesAvailable() == 0) break;
    }
    // A connection lost in the middle of the body shows up here, before the last partial chunk is
    // handed over.
    if (reply->error() != QNetworkReply::NoError) throw transport();
    if (!buffer.isEmpty()) consumer(QByteArrayView(buffer));
    co_return count;
}

// --- The feed ------------------------------------------------------------------

TarrowUpdateFeed::TarrowUpdateFeed(const QString &origin, const QString &publicKey, const QString &current,
                                   NoRedirect delegate, FeedTrust trust, QString platform)
    : current_(current), platform_(std::move(platform)) {
    const QUrl url(origin, QUrl::StrictMode);
    // Comparing with the rebuilt text allows one spelling only: a path, a trailing slash, a user
    // name or a port written as 08443 is refused. A missing port reads as -1 and fails the range
    // test.
    if (!url.isValid() || url.host() != QLatin1String("127.0.0.1") || url.scheme() != QLatin1String("https") ||
        url.port() < 1 || url.port() > 65535 ||
        origin != QStringLiteral("https://127.0.0.1:") + QString::number(url.port()))
        throw FeedFailure(Failure::configuration);
    const std::optional<QByteArray> key = decodeStrictBase64(publicKey.toLatin1());
    // The two encodings are equal only for plain ASCII, so a key with any other character counts
    // as a configuration failure.
    if (!key || publicKey.toLatin1() != publicKey.toUtf8()) throw FeedFailure(Failure::configuration);
    // An Ed25519 public key is its 32 raw bytes.
    if (key->size() != qsizetype(key_.size()))
        throw FeedPassedOnError(FeedPassedOnError::Source::key, QStringLiteral("the public key is not 32 bytes"));
    std::copy(key->begin(), key->end(), key_.begin());
    if (sodium_init() < 0) throw FeedFailure(Failure::configuration);
    origin_ = url;
    session_ = std::make_unique<FeedSession>(delegate, std::move(trust));
}

// "1.4.0-r52" becomes {1, 4, 0, 52}; "1.4-r52" has too few parts and "1.4.0-r0" is refused for its
// last number. Arrays compare from the left as numbers, so 1.10.0-r1 is newer than 1.9.9-r7, which
// a comparison of the texts would get wrong.
std::array<uint32_t, 4> TarrowUpdateFeed::revision(const QString &text) {
    const QStringList halves = text.split(QStringLiteral("-r"));
    if (halves.size() != 2) throw FeedFailure(Failure::version);
    QStringList parts = halves[0].split(u'.');
    parts << halves[1];
    if (parts.size() != 4) throw FeedFailure(Failure::version);
    std::array<uint32_t, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const std::optional<uint32_t> n = revisionNumber(parts[i]);
        if (!n) throw FeedFailure(Failure::version);
        out[size_t(i)] = *n;
    }
    if (out[3] == 0) throw FeedFailure(Failure::version);
    return out;
}

QCoro::Task<TarrowUpdateFeed::Result> TarrowUpdateFeed::check(bool verifyFile) {
    const QString platform = platform_;
    // Tested before the name becomes part of a request path.
    if (!isAcceptedUpdatePlatform(platform)) throw FeedFailure(Failure::configuration);
    const QString base = origin_.toString(QUrl::FullyEncoded);

    QByteArray body;
    co_await session_->read(QUrl(base + QStringLiteral("/client-updates/") + platform + QStringLiteral("/tarrow.json")),
                            kManifestLimit, [&body](QByteArrayView chunk) { body.append(chunk); });

    // The manifest is parsed only from verified bytes, so the tests below work on signed values.
    const QByteArray payload = openSignedEnvelope(body, key_);

    const QJsonObject manifest = objectOf(payload, "the manifest");
    const qint64 schema = integerMember(manifest, "schema_version");
    const QString product = textMember(manifest, "product");
    const QString role = textMember(manifest, "role");
    const QString offeredPlatform = textMember(manifest, "platform");
    const QString channel = textMember(manifest, "channel");
    const QString version = textMember(manifest, "version");
    const QString downloadUrl = textMember(manifest, "download_url");
    const QString sha256 = textMember(manifest, "sha256");
    const qint64 size = integerMember(manifest, "size");
    // A valid signature is not enough: the manifest also has to be meant for this product, role,
    // platform and channel, and its size has to lie within the archive limit that bounds the
    // download.
    if (schema != 1 || product != QLatin1String("Brisel") || role != QLatin1String("tarrow") ||
        offeredPlatform != platform || channel != QLatin1String("local-test") || size < 1 || size > kMaxArchiveSize ||
        !isLowerHexDigest(sha256))
        throw FeedFailure(Failure::target);

    const std::array<uint32_t, 4> offered = revision(version);
    const std::array<uint32_t, 4> running = revision(current_);
    // An older revision is an error, not merely "no update", so a correctly signed old manifest
    // cannot lead back to it. An equal one passes and gives newer = false.
    if (offered < running) throw FeedFailure(Failure::version);

    // Built from parts already tested: the version holds only digits, dots and "-r", the digest
    // only hex digits. The signed address has to equal this text, so it cannot lead to another
    // place.
    const QString archive = base + QStringLiteral("/client-updates/files/BriselTarrow-") + version + u'-' + sha256 +
                            u'-' + platform + QStringLiteral(".zip");
    if (archive != downloadUrl) throw FeedFailure(Failure::target);

    const bool newer = offered != running;
    // The archive is only hashed, not kept. An equal revision needs no download, so its file is
    // not verified even when asked for.
    if (verifyFile && newer) {
        crypto_hash_sha256_state digest;
        crypto_hash_sha256_init(&digest);
        const qint64 received = co_await session_->read(QUrl(archive), size, [&digest](QByteArrayView chunk) {
            crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char *>(chunk.data()),
                                      size_t(chunk.size()));
        });
        unsigned char out[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&digest, out);
        // A body longer than the signed size already failed inside read(); the count catches a
        // shorter one and the digest any changed byte.
        if (received != size || lowerHex(out, sizeof out) != sha256) throw FeedFailure(Failure::contents);
    }
    co_return Result{version, newer};
}

} // namespace velmora::host
