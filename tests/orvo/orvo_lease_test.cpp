// What the dashboard derives from a computer row: lease urgency and
// summary, validity, the state word and pill, and the card columns.
#include "orvo/orvo_lease.h"

#include <gtest/gtest.h>

using namespace velmora;
using nlohmann::ordered_json;

namespace {

// Noon at UTC+8, so an end a few hours either side keeps the date 3/20 there. The times left and
// the dates in the tables below are worked out from this instant.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2025-03-20T04:00:00Z"), Qt::ISODate);

// kNow is in UTC, so the text ends in Z and names one instant whatever zone the machine runs in.
ordered_json endIn(qint64 seconds) { return kNow.addSecs(seconds).toString(Qt::ISODate).toStdString(); }

TEST(OrvoLease, UrgencyAndSummaryFollowTheTimeLeft) {
    // Seventy-two hours still count as soon; one second more is normal. Minutes round up, so 30 s
    // reads as 1 and 59 min 30 s as 60, while hours and days round down: 61 min is 1 hour and 25 h
    // is 1 day. The date is written at UTC+8: 16:00Z on 3/31 is midnight there, hence 4/1 with 11
    // days and 12 hours left. A value that is not text, or is text without a time of day, has no
    // known end.
    struct Case {
        const char *name;
        ordered_json value;
        OrvoLeaseUrgency urgency;
        QString summary;
    } cases[] = {
        {"72 h exactly", endIn(72 * 3600), OrvoLeaseUrgency::soon, "剩餘 3 天 · 3/23 到期"},
        {"72 h and 1 s", endIn(72 * 3600 + 1), OrvoLeaseUrgency::normal, "剩餘 3 天 · 3/23 到期"},
        {"now", endIn(0), OrvoLeaseUrgency::expired, "已到期 · 3/20 到期"},
        {"a day ago", endIn(-86400), OrvoLeaseUrgency::expired, "已到期 · 3/19 到期"},
        {"30 s", endIn(30), OrvoLeaseUrgency::soon, "剩餘 1 分鐘 · 3/20 到期"},
        {"59 min 30 s", endIn(59 * 60 + 30), OrvoLeaseUrgency::soon, "剩餘 60 分鐘 · 3/20 到期"},
        {"61 min", endIn(61 * 60), OrvoLeaseUrgency::soon, "剩餘 1 小時 · 3/20 到期"},
        {"25 h", endIn(25 * 3600), OrvoLeaseUrgency::soon, "剩餘 1 天 · 3/21 到期"},
        {"UTC+8 date", "2025-03-31T16:00:00Z", OrvoLeaseUrgency::normal, "剩餘 11 天 · 4/1 到期"},
        {"offset", "2025-03-31T23:59:00+08:00", OrvoLeaseUrgency::normal, "剩餘 11 天 · 3/31 到期"},
        {"null", nullptr, OrvoLeaseUrgency::unknown, "到期日待確認"},
        {"number", 1742443200, OrvoLeaseUrgency::unknown, "到期日待確認"},
        {"abc", "abc", OrvoLeaseUrgency::unknown, "到期日待確認"},
        {"date only", "2025-04-01", OrvoLeaseUrgency::unknown, "到期日待確認"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvoLeaseUrgency(c.value, kNow), c.urgency);
        EXPECT_EQ(orvoLeaseSummary(c.value, kNow), c.summary);
    }
}

TEST(OrvoLease, AZonelessEndIsLocalTime) {
    // The end is turned into local time before the zone is left off, so the test holds in whatever
    // zone it runs. Reading the text as UTC would shift the two hours by the local offset.
    const QDateTime localEnd = kNow.toLocalTime().addSecs(2 * 3600);
    const ordered_json value = localEnd.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    EXPECT_TRUE(orvoLeaseSummary(value, kNow).startsWith(QStringLiteral("剩餘 2 小時")));
}

// A boolean canRepair settles the matter, even against canConnect. Without one, a state that is
// not empty decides, so an expired row is invalid though connectable. With neither, canConnect
// decides, and a row without any of the three is invalid. A canRepair of another type counts as
// absent.
TEST(OrvoLease, Validity) {
    struct Case {
        const char *name;
        ordered_json row;
        bool valid;
    } cases[] = {
        {"repairable but not connectable", {{"canRepair", true}, {"canConnect", false}}, true},
        {"not repairable but connectable", {{"canRepair", false}, {"canConnect", true}}, false},
        {"state available", {{"state", "available"}, {"canConnect", false}}, true},
        {"state credentials_updating", {{"state", "credentials_updating"}}, true},
        {"state missing_credentials", {{"state", "missing_credentials"}}, true},
        {"state disabled", {{"state", "disabled"}}, true},
        {"state expired", {{"state", "expired"}, {"canConnect", true}}, false},
        {"empty state, connectable", {{"state", ""}, {"canConnect", true}}, true},
        {"nothing", ordered_json::object(), false},
        {"canRepair not a flag", {{"canRepair", "yes"}, {"canConnect", true}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvoComputerIsValid(c.row), c.valid);
    }
}

TEST(OrvoLease, StateWordsAndPills) {
    // The four calls go down the order of precedence. An authorization under way for this very
    // computer beats its live state, and one for computer 8 does not touch row 7. When the third
    // argument is false the map is not believed, although it holds an entry; when it is true, a
    // missing entry means idle.
    const ordered_json row = {{"computerId", 7}, {"canConnect", true}};
    const std::map<qint64, QString> states{{7, QStringLiteral("connected")}};
    EXPECT_EQ(orvoComputerState(row, 7, true, states), QStringLiteral("authorizing"));
    EXPECT_EQ(orvoComputerState(row, 8, true, states), QStringLiteral("connected"));
    EXPECT_EQ(orvoComputerState(row, std::nullopt, false, states), QStringLiteral("unknown"));
    EXPECT_EQ(orvoComputerState(row, std::nullopt, true, {}), QStringLiteral("idle"));

    // The connectable flag changes the pill for disconnected, idle and unknown, but the
    // description keeps telling the underlying state. A live or starting connection ignores the
    // flag, so connected stays green without it.
    struct Case {
        QString state;
        bool connectable;
        QString text;
        OrvoPillTone tone;
        QString description;
    } cases[] = {
        {"authorizing", true, "正在授權", OrvoPillTone::blue, "正在授權"},
        {"connecting", false, "連線中", OrvoPillTone::blue, "建立連線中"},
        {"authenticating", true, "等待同意", OrvoPillTone::blue, "等待驗證／同意"},
        {"connected", false, "已連線", OrvoPillTone::green, "已連線"},
        {"disconnected", true, "已斷線", OrvoPillTone::amber, "已斷線"},
        {"disconnected", false, "不可連線", OrvoPillTone::grey, "已斷線"},
        {"idle", true, "可連線", OrvoPillTone::green, "未連線"},
        {"idle", false, "不可連線", OrvoPillTone::grey, "未連線"},
        {"unknown", true, "可連線", OrvoPillTone::green, "狀態待確認"},
        {"unknown", false, "不可連線", OrvoPillTone::grey, "狀態待確認"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state.toStdString() + (c.connectable ? " connectable" : ""));
        const OrvoPill pill = orvoStatePill(c.state, c.connectable);
        EXPECT_EQ(pill.text, c.text);
        EXPECT_EQ(pill.tone, c.tone);
        EXPECT_EQ(pill.description, c.description);
    }
}

TEST(OrvoLease, CardColumns) {
    // Neighbouring cards are 14 apart: at 1000 three cards take 3 * 324 = 972 and two gaps 28. The
    // count stops at four, so at 2000 the cards grow to (2000 - 42) / 4 = 489.5. Compact cards
    // need more room: 1213 still gives one full-width card, 1376 gives two of (1376 - 14) / 2 =
    // 681.
    struct Case {
        double width;
        bool compact;
        int columns;
        double cardWidth;
    } cases[] = {
        {1000, false, 3, 324}, {300, false, 1, 300}, {1440, false, 4, 349.5}, {2000, false, 4, 489.5},
        {626, false, 2, 306},  {1376, true, 2, 681}, {1000, true, 1, 1000},   {1213, true, 1, 1213},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.compact ? " compact" : ""));
        const OrvoCardColumns got = orvoCardColumns(c.width, c.compact);
        EXPECT_EQ(got.columns, c.columns);
        EXPECT_DOUBLE_EQ(got.cardWidth, c.cardWidth);
    }
}

} // namespace
