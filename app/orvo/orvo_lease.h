// What the dashboard derives from a computer row: the lease's urgency and
// summary, whether the computer counts as valid, its connection-state word
// with the pill that shows it, and how many cards fit side by side.
#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace velmora {

enum class OrvoLeaseUrgency { normal, soon, expired, unknown };

// The lease end of a value: an ISO-8601 date-time text (local time without
// a zone designator); none for anything else.
std::optional<QDateTime> orvoLeaseEnd(const nlohmann::ordered_json &value);
OrvoLeaseUrgency orvoLeaseUrgency(const nlohmann::ordered_json &value, const QDateTime &now);
// "剩餘 3 天 · 4/1 到期", "已到期 · 4/1 到期" or "到期日待確認".
QString orvoLeaseSummary(const nlohmann::ordered_json &value, const QDateTime &now);
// A record's date in the service's UTC+8, "2025/04/01 00:05"; "尚未設定"
// for a value that is no ISO-8601 date-time.
QString orvoDate(const nlohmann::ordered_json &value);
bool orvoComputerIsValid(const nlohmann::ordered_json &row);

// The connection-state word of a computer row.
QString orvoComputerState(const nlohmann::ordered_json &row, const std::optional<qint64> &authorizingComputer,
                          bool sessionStatesKnown, const std::map<qint64, QString> &sessionStates);

enum class OrvoPillTone { blue, green, amber, grey };
struct OrvoPill {
    QString text;
    OrvoPillTone tone;
    QString description;
};
OrvoPill orvoStatePill(const QString &state, bool connectable);

// Cards across a width, and each card's width.
struct OrvoCardColumns {
    int columns;
    double cardWidth;
};
OrvoCardColumns orvoCardColumns(double width, bool compact);

} // namespace velmora
