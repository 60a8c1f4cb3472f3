// The rules an offered release must meet before it is downloaded, and the
// host's update platform. Every offer lies in the archive folder of the
// configured origin, and its file name repeats the offer's versions, its
// digest and the platform.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmora::host {

// The bundle identifier the signed release ships under; the local test build
// carries it followed by ".local".
inline constexpr char kReleaseBundleIdentifier[] = "org.velmora.Velmora";

// A refusal of the updater: the domain is the release identifier + ".update",
// code 1 for the updater's own refusals and 2 for a refused offer.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const QString &description, int code = 1)
        : std::runtime_error(description.toStdString()), description(description), code(code) {}
    static QString domain() { return QLatin1String(kReleaseBundleIdentifier) + QStringLiteral(".update"); }
    QString description;
    int code;
};

// One offered release as the signed feed describes it.
struct TarrowUpdateItem {
    QString shortVersion;
    QString version;
    // 1 only for an item of a feed whose signature was verified.
    int signingValidationStatus = 0;
    std::optional<QString> channel;
    QString installationType;
    bool isDelta = false;
    uint64_t contentLength = 0;
    std::optional<QUrl> fileUrl;
    // Lower-case hexadecimal SHA-256 of the archive.
    QString sha256;
};

namespace TarrowUpdatePolicy {

inline constexpr uint64_t kSizeLimit = 268435456;

// The dictionary's "TarrowUpdatePlatform" text, else the build's platform.
QString platform(const QVariantMap &info);

// A build-number text as an unsigned 64-bit number: an optional sign, at
// least one digit, nothing else; a minus sign only before zero.
std::optional<uint64_t> buildNumber(const QString &text);

// Throws the offer error (code 2) unless the item may be downloaded.
void validate(const TarrowUpdateItem &item, const QString &origin, const QString &currentBuild,
              const QString &platform);

} // namespace TarrowUpdatePolicy

} // namespace velmora::host
