/*
 * Judges an offered release from its fields alone, without fetching anything. validate builds the
 * expected file-name pattern from the offer, then runs its checks in order, and the first that
 * fails becomes the same UpdateError. buildNumber parses both the offered and the running build,
 * so the two compare as numbers and not as text.
 */
#include "update_policy.h"

#include "update_feed.h"

#include <QRegularExpression>

namespace velmora::host::TarrowUpdatePolicy {

namespace {

const QString kOfferRefused = QStringLiteral("更新清單的簽章、版本、平台或下載位置不符合此 Mac Tarrow。");

} // namespace

QString platform(const QVariantMap &info) {
    // The type is tested because toString would also turn a number into text; only a real string
    // overrides the build's platform.
    const QVariant v = info.value(QStringLiteral("TarrowUpdatePlatform"));
    return v.typeId() == QMetaType::QString ? v.toString() : defaultUpdatePlatform();
}

std::optional<uint64_t> buildNumber(const QString &text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') return std::nullopt;
        const uint64_t digit = uint64_t(c.unicode() - u'0');
        // Tests before multiplying, so value never wraps: at 1844674407370955161 a next digit 5
        // still fits, while 6 gives nullopt.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

void validate(const TarrowUpdateItem &item, const QString &origin, const QString &currentBuild,
              const QString &platform) {
    const QString prefix = origin + QStringLiteral("/client-updates/files/");
    // The offer's texts are escaped so that their dots match only dots. Version 1.2.3 with build 7
    // needs a name starting BriselTarrow-1.2.3-r7-.
    const QRegularExpression archiveName(QStringLiteral("^BriselTarrow-") +
                                         QRegularExpression::escape(item.shortVersion) + QStringLiteral("-r") +
                                         QRegularExpression::escape(item.version) + QStringLiteral("-[0-9a-f]{64}-") +
                                         QRegularExpression::escape(platform) + QStringLiteral("\\.zip$"));
    static const QRegularExpression shortVersion(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));

    const auto holds = [&]() -> bool {
        if (item.signingValidationStatus != 1) return false;
        if (!item.channel || *item.channel != QLatin1String("stable")) return false;
        if (item.installationType != QLatin1String("application")) return false;
        if (item.isDelta) return false;
        if (!shortVersion.match(item.shortVersion).hasMatch()) return false;
        const std::optional<uint64_t> offered = buildNumber(item.version);
        if (!offered) return false;
        const std::optional<uint64_t> current = buildNumber(currentBuild);
        if (!current || *current >= *offered) return false;
        // buildNumber also takes "+7" and "007"; only the plain form "7" may go on, since the file
        // name repeats this text.
        if (QString::number(*offered) != item.version) return false;
        if (item.contentLength == 0 || item.contentLength > kSizeLimit) return false;
        if (!item.fileUrl) return false;
        const QString last = item.fileUrl->fileName();
        // Comparing the whole URL refuses another origin, a further folder, a query or a fragment.
        if (item.fileUrl->toString(QUrl::FullyEncoded) != prefix + last) return false;
        return archiveName.match(last).hasMatch();
    };
    if (!holds()) throw UpdateError(kOfferRefused, 2);
}

} // namespace velmora::host::TarrowUpdatePolicy
