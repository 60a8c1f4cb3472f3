/*
 * Turns the service's row values into texts, states and sizes for display. orvoLeaseEnd() is the
 * one date parser: the date, urgency and summary functions build on it and give their "unknown"
 * result when it finds no date. orvoComputerState() picks the word that orvoStatePill() maps to a
 * label and tone. Nothing is stored between calls; the current time and the session states come in
 * as arguments.
 */
#include "orvo/orvo_lease.h"

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

using nlohmann::ordered_json;

constexpr qint64 kSoonSeconds = 72 * 3600;
constexpr int kGap = 14;

} // namespace

std::optional<QDateTime> orvoLeaseEnd(const ordered_json &value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    // Qt's ISO parser also takes a bare date as the start of that day; requiring the "T" refuses
    // such values.
    if (!text.contains(QLatin1Char('T'))) return std::nullopt;
    QDateTime end = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!end.isValid()) return std::nullopt;
    return end.toUTC();
}

QString orvoDate(const ordered_json &value) {
    const auto moment = orvoLeaseEnd(value);
    if (!moment) return QStringLiteral("尚未設定");
    // Adding eight hours to the UTC moment makes its date and time fields read as UTC+8:
    // 2025-03-31T16:05Z becomes 2025/04/01 00:05.
    const QDateTime taipei = moment->addSecs(8 * 3600);
    const QDate d = taipei.date();
    const QTime t = taipei.time();
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

OrvoLeaseUrgency orvoLeaseUrgency(const ordered_json &value, const QDateTime &now) {
    const auto end = orvoLeaseEnd(value);
    if (!end) return OrvoLeaseUrgency::unknown;
    const qint64 remainingMs = now.toUTC().msecsTo(*end);
    if (remainingMs <= 0) return OrvoLeaseUrgency::expired;
    // The limit is inclusive: exactly 72 hours left is still soon, one millisecond more is normal.
    return remainingMs <= kSoonSeconds * 1000 ? OrvoLeaseUrgency::soon : OrvoLeaseUrgency::normal;
}

QString orvoLeaseSummary(const ordered_json &value, const QDateTime &now) {
    const auto end = orvoLeaseEnd(value);
    if (!end) return QStringLiteral("到期日待確認");
    // Dates of the member service are shown in UTC+8.
    const QDate day = end->addSecs(8 * 3600).date();
    const QString label = QStringLiteral("%1/%2 到期").arg(day.month()).arg(day.day());
    const qint64 remainingMs = now.toUTC().msecsTo(*end);
    if (remainingMs <= 0) return QStringLiteral("已到期 · ") + label;
    const qint64 seconds = remainingMs / 1000;
    // Days and hours round down: 90000 seconds show as 1 day, 7199 seconds as 1 hour.
    if (seconds >= 86400) return QStringLiteral("剩餘 %1 天 · ").arg(seconds / 86400) + label;
    if (seconds >= 3600) return QStringLiteral("剩餘 %1 小時 · ").arg(seconds / 3600) + label;
    // Minutes round up, so 61 seconds show as 2 and 3599 as 60. The lower clamp turns a remainder
    // below one second, which gives 0 here, into 1.
    const qint64 minutes = std::clamp<qint64>((seconds + 59) / 60, 1, 60);
    return QStringLiteral("剩餘 %1 分鐘 · ").arg(minutes) + label;
}

bool orvoComputerIsValid(const ordered_json &row) {
    if (!row.is_object()) return false;
    // The fields are tried in order of precedence. A boolean canRepair decides alone, even when
    // false; then a non-empty state does; canConnect counts just when both are unusable.
    if (auto it = row.find("canRepair"); it != row.end() && it->is_boolean()) return it->get<bool>();
    if (auto it = row.find("state"); it != row.end() && it->is_string() && !it->get<std::string>().empty()) {
        const std::string state = it->get<std::string>();
        return state == "available" || state == "missing_credentials" || state == "disabled" ||
               state == "credentials_updating";
    }
    auto it = row.find("canConnect");
    // Compared as JSON, so the number 1 or the text "true" does not count.
    return it != row.end() && *it == true;
}

QString orvoComputerState(const ordered_json &row, const std::optional<qint64> &authorizingComputer,
                          bool sessionStatesKnown, const std::map<qint64, QString> &sessionStates) {
    const auto id = row.find("computerId");
    const bool hasId = id != row.end() && id->is_number_integer();
    // A running authorisation comes before the session states, even while those are not yet known.
    if (authorizingComputer && hasId && id->get<qint64>() == *authorizingComputer) return QStringLiteral("authorizing");
    if (!sessionStatesKnown) return QStringLiteral("unknown");
    if (hasId)
        if (auto it = sessionStates.find(id->get<qint64>()); it != sessionStates.end()) return it->second;
    // The states are known and hold no entry for this computer.
    return QStringLiteral("idle");
}

OrvoPill orvoStatePill(const QString &state, bool connectable) {
    if (state == QLatin1String("authorizing"))
        return {QStringLiteral("正在授權"), OrvoPillTone::blue, QStringLiteral("正在授權")};
    if (state == QLatin1String("connecting"))
        return {QStringLiteral("連線中"), OrvoPillTone::blue, QStringLiteral("建立連線中")};
    if (state == QLatin1String("authenticating"))
        return {QStringLiteral("等待同意"), OrvoPillTone::blue, QStringLiteral("等待驗證／同意")};
    if (state == QLatin1String("connected"))
        return {QStringLiteral("已連線"), OrvoPillTone::green, QStringLiteral("已連線")};
    QString description = state == QLatin1String("disconnected") ? QStringLiteral("已斷線")
                          : state == QLatin1String("idle")       ? QStringLiteral("未連線")
                                                                 : QStringLiteral("狀態待確認");
    // The four states above show their own pill whatever connectable says; the remaining ones give
    // way to it. The description still tells the actual state.
    if (!connectable) return {QStringLiteral("不可連線"), OrvoPillTone::grey, description};
    if (state == QLatin1String("disconnected")) return {QStringLiteral("已斷線"), OrvoPillTone::amber, description};
    return {QStringLiteral("可連線"), OrvoPillTone::green, description};
}

OrvoCardColumns orvoCardColumns(double width, bool compact) {
    const double divisor = compact ? 614 : 320;
    // The gap is added once because n cards have n - 1 gaps. A width of 800 gives 814 / 320, so 2
    // columns of (800 - 14) / 2 = 393.
    const int columns = std::clamp(int(std::floor((width + kGap) / divisor)), 1, 4);
    return {columns, (width - kGap * (columns - 1)) / columns};
}

} // namespace velmora
