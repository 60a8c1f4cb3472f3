// The status overlay and its quality monitor over a session's figures.
#include "desktop/session/remote_status_overlay.h"
#include "support/test_support.h"

#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// Runs QualityMonitor::rowValue over a small table of values and suffixes, where a figure is
// joined to its unit and a missing one becomes a dash.
TEST(QualityMonitor, RowsShowValuesWithSuffixesOrADash) {
    struct Case {
        // An optional holding QString() and std::nullopt are separate inputs, and both must give
        // the dash alone, without the " FPS".
        std::optional<QString> value;
        QString suffix, shown;
    } cases[] = {
        {QStringLiteral("35"), QStringLiteral(" ms"), QStringLiteral("35 ms")},
        {QStringLiteral("2000"), QStringLiteral(" kbit/s"), QStringLiteral("2000 kbit/s")},
        {QString(), QStringLiteral(" FPS"), QStringLiteral("—")},
        {std::nullopt, QStringLiteral(" FPS"), QStringLiteral("—")},
        {QStringLiteral("H264"), QString(), QStringLiteral("H264")},
    };
    for (const auto &c : cases) EXPECT_EQ(QualityMonitor::rowValue(c.value, c.suffix), c.shown);
}

} // namespace
} // namespace velmora::testing
