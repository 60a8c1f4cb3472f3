/*
 * Helpers that turn values into display text and colours, filter the core's printer list, and
 * decide whether local input is held back. The two coroutines at the end ask the core one question
 * at a time and use their context as the sign that going on still makes sense. The answer of
 * canBeBlocked has the form that shouldBeBlocked takes as its check, where false ends the matter
 * before the mouse is looked at.
 */
#include "common/small_functions.h"

#include "common/build_facts.h"
#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"
#include "platform/json_input.h"

#include <QDebug>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace velmora {

bool isPointInRect(QPointF point, QRectF rect) {
    // Written as comparisons so that any NaN makes one of them false.
    return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() &&
           point.y() <= rect.bottom();
}

// The unit is chosen before rounding, so 1536 gives "1.50 KB" but 1048575, one byte short of a
// megabyte, gives "1024.00 KB". Negative sizes stay in bytes.
QString readableFileSize(double size) {
    constexpr double kb = 1024, mb = kb * 1024, gb = mb * 1024;
    auto fixed = [](double v, const char *unit) { return QString::number(v, 'f', 2) + QLatin1String(unit); };
    if (size < kb) return fixed(size, " B");
    if (size < mb) return fixed(size / kb, " KB");
    if (!(size < gb)) return fixed(size / gb, " GB"); // also NaN
    return fixed(size / mb, " MB");
}

QString formatDurationToTime(std::chrono::milliseconds duration) {
    const qint64 total = duration.count() / 1000; // whole seconds; fractions are dropped
    // The sign is taken off because / and % would otherwise carry it into the parts; it goes back
    // in front at the end. 3725900 ms gives 3725 s and "01:02:05", -1500 ms gives "-00:00:01", and
    // -500 ms becomes 0 s without a sign.
    const qint64 seconds = std::llabs(total);
    auto two = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    const QString text =
        two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') + two(seconds % 60);
    return total < 0 ? QLatin1Char('-') + text : text;
}

QString toCapitalized(const QString &text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

QString macTarrowVersionLabel(const QString &appVersionText) { return appVersionText + QStringLiteral("-r37"); }

// ---------------------------------------------------------------- colours

QColor str2color(const QString &text, int alpha) {
    uint64_t hash = 0; // unsigned, so that it wraps as 64-bit arithmetic does
    // For "ab" this gives 97, then 98 + 97 * 31 = 3105, or 0x000C21: red 0, green 12, blue 33. The
    // mask below keeps green at 127 or less.
    for (const QChar c : text) hash = uint64_t(c.unicode()) + hash * 31;
    const auto rgb = QRgb(hash & 0xFF7FFF); // mod 2^24 with the bit 0x8000 cleared
    QColor color = QColor::fromRgb(rgb);
    color.setAlpha(alpha);
    return color;
}

namespace {

struct PaletteColor {
    const char *name;
    QRgb value;
};

// The tag palette: Material Design's colours at shade 500, pink at 200.
constexpr std::array<PaletteColor, 12> kTagPalette{{
    {"red", 0xFFF44336},
    {"green", 0xFF4CAF50},
    {"blue", 0xFF2196F3},
    {"orange", 0xFFFF9800},
    {"purple", 0xFF9C27B0},
    {"grey", 0xFF9E9E9E},
    {"cyan", 0xFF00BCD4},
    {"lime", 0xFFCDDC39},
    {"teal", 0xFF009688},
    {"pink", 0xFFF48FB1},
    {"indigo", 0xFF3F51B5},
    {"brown", 0xFF795548},
}};
// Kept outside the palette, so neither the hash nor the search for a free colour yields it; only
// the name "yellow" does.
constexpr QRgb kYellow500 = 0xFFFFEB3B;

} // namespace

QColor str2color2(const QString &text, const std::vector<QRgb> &inUse) {
    const QString lower = text.toLower();
    // Named colours return before inUse is looked at, so a name keeps its colour even when that is
    // taken.
    for (const auto &c : kTagPalette)
        if (lower == QLatin1String(c.name)) return QColor::fromRgba(c.value);
    if (lower == QLatin1String("yellow")) return QColor::fromRgba(kYellow500);

    uint64_t sum = 0;
    // The sum uses the text as given, not the lower-cased copy, so case matters: "ab" gives 195 %
    // 12 = 3, orange, and "Ab" gives 163 % 12 = 7, lime.
    for (const QChar c : text) sum += c.unicode();
    const QRgb picked = kTagPalette[sum % kTagPalette.size()].value;
    // Whole values are compared, alpha byte included, so an entry of inUse counts only when it is
    // stored as opaque, with 0xFF on top.
    auto used = [&inUse](QRgb v) { return std::find(inUse.begin(), inUse.end(), v) != inUse.end(); };
    if (!used(picked)) return QColor::fromRgba(picked);
    for (const auto &c : kTagPalette)
        if (!used(c.value)) return QColor::fromRgba(c.value);
    return QColor::fromRgba(picked); // every colour is taken: keep the hashed one
}

// ---------------------------------------------------------------- texts

QString getConnectionText(const UiServices &services, bool secure, bool direct, const QString &streamType) {
    QString key;
    if (secure) key = direct ? textKey("Direct and encrypted connection") : textKey("Relayed and encrypted connection");
    else key = direct ? textKey("Direct and unencrypted connection") : textKey("Relayed and unencrypted connection");
    QString text = services.tr(key);
    if (streamType.isEmpty()) return text;
    const QString shown = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
    return text + QStringLiteral(" (") + shown + QLatin1Char(')');
}

QStringList printerNamesFrom(const QString &answer, const QString &appName) {
    if (answer.isEmpty()) return {};
    nlohmann::json list;
    QString error;
    try {
        list = parseJsonInput<nlohmann::json>(answer.toStdString());
        if (!list.is_array()) error = QStringLiteral("not a list");
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Broken JSON and JSON that is no list end alike, with one log line and an empty result
    // instead of an exception.
    if (!error.isEmpty()) {
        qDebug().noquote() << QStringLiteral("failed to parse printer names, err: ") + error;
        return {};
    }
    const QString own = appName + QStringLiteral(" Printer");
    QStringList out;
    for (const auto &element : list) {
        // An entry that is not a text is kept as its JSON text, so the number 5 becomes "5".
        const QString name = element.is_string() ? QString::fromStdString(element.get<std::string>())
                                                 : QString::fromStdString(element.dump());
        if (name != own) out << name;
    }
    return out;
}

QStringList getPrinterNames(AppInstance &app) {
    return printerNamesFrom(app.core().mainGetPrinterNames(), appName(app));
}

// ---------------------------------------------------------------- local input

QCoro::Task<bool> canBeBlocked(VelmoraImpl &core, QObject *context) {
    QPointer<QObject> alive(context);
    const QString permissionsKey = QStringLiteral("is-remote-modify-enabled-by-control-permissions");
    auto byPermissions = core.mainGetCommon(permissionsKey);
    const QString decided = co_await byPermissions;
    if (!alive) co_return false;
    // Only the exact texts "true" and "false" decide here, and the sense turns round: permission
    // to modify means no blocking. Other answers leave the decision to the options below.
    if (decided == QLatin1String("true")) co_return false;
    if (decided == QLatin1String("false")) co_return true;

    const QString accessKey = QStringLiteral("access-mode");
    auto accessTask = core.mainGetOption(accessKey);
    const QString accessMode = co_await accessTask;
    if (!alive) co_return false;
    const QString modifyKey = QStringLiteral("allow-remote-config-modification");
    auto modifyTask = core.mainGetOption(modifyKey);
    const QString modify = co_await modifyTask;
    // Both options have been read by now, but the second counts only when the mode is neither
    // "view" nor "full".
    if (accessMode == QLatin1String("view")) co_return true;
    if (accessMode == QLatin1String("full")) co_return false;
    co_return !option2bool(modifyKey, modify);
}

QCoro::Task<void> shouldBeBlocked(Rx<bool> &blocked, std::function<QCoro::Task<bool>()> check, VelmoraImpl &core,
                                  std::shared_ptr<UiClock> clock, QObject *context) {
    constexpr int kRecentMs = 120;
    QPointer<QObject> alive(context);
    if (check) {
        auto asked = check();
        const bool may = co_await asked;
        if (!alive) co_return;
        if (!may) {
            blocked.set(false);
            co_return;
        }
    }
    // Taken before the core is asked and before the delay, so mouse use during the check makes the
    // difference below negative. With noted at 10000, a mouse time of 9900 gives 100 and blocks,
    // 10050 gives -50 and blocks, 9850 gives 150 and does not.
    const qint64 noted = clock->epochMs();
    auto stamp = core.mainCheckMouseTime();
    co_await stamp;
    if (!alive) co_return;
    co_await delayOn(*clock, kRecentMs);
    if (!alive) co_return;
    auto read = core.mainGetMouseTime();
    const double mouseTime = co_await read;
    if (!alive) co_return;
    // A mouse time that is no number compares false: not blocked.
    blocked.set(double(noted) - mouseTime < kRecentMs);
}

} // namespace velmora
