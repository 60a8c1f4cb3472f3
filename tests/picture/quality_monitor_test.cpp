/*
 * Feeds string maps, as the session would deliver them, into the quality monitor and checks the
 * texts it then offers, with two short tests for recording and elevation. Each test drives one
 * model through several steps, and later expectations rest on the state left by earlier ones, so
 * the order of the calls matters. Settings that the model reads from the bundle, such as the
 * current display or the stream type, are changed on the bundle between calls.
 */
#include "picture_fixture.h"

#include "models/quality_monitor_model.h"

namespace velmora::testing {
namespace {

struct QualityBundle : FakeBundle {
    std::optional<bool> directFlag;
    QString stream;
    std::optional<bool> direct() const override { return directFlag; }
    QString streamType() const override { return stream; }
};

TEST(QualityMonitor, OnlyReportedFiguresChange) {
    QualityBundle b;
    QualityMonitorModel q{PictureBundleRef(&b)};
    q.updateQualityStatus({{"speed", "1.2 MB/s"}, {"codec_format", "VP9"}});
    // An empty figure counts as not reported, so the speed from the first update must survive.
    q.updateQualityStatus({{"delay", "12"}, {"speed", ""}});
    EXPECT_EQ(q.data().delay, QStringLiteral("12"));
    EXPECT_EQ(q.data().speed, QStringLiteral("1.2 MB/s"));
    EXPECT_EQ(q.data().codecFormat, QStringLiteral("VP9"));
}

TEST(QualityMonitor, FramesPerSecondFollowTheDisplaysShown) {
    QualityBundle b;
    b.displayList = {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}};
    QualityMonitorModel q{PictureBundleRef(&b)};
    b.current = -1;
    // With all displays shown there is one figure per display in list order, and 0 for a display
    // the report leaves out: displays 0, 1 and 2 give "30 0 25".
    q.updateQualityStatus({{"fps", R"({"0": 30, "2": 25})"}});
    EXPECT_EQ(q.data().fps, QStringLiteral("30 0 25"));
    b.current = 1;
    // The report has no figure for display 1, the only one shown now, so the earlier text stands.
    q.updateQualityStatus({{"fps", R"({"0": 30, "2": 25})"}});
    EXPECT_EQ(q.data().fps, QStringLiteral("30 0 25"));
    q.updateQualityStatus({{"fps", R"({"1": 60})"}});
    EXPECT_EQ(q.data().fps, QStringLiteral("60"));
    int notified = 0;
    QObject::connect(&q, &QualityMonitorModel::changed, [&] { ++notified; });
    // The delay is taken before the bad fps value ends the update, so the data changes although no
    // signal is sent.
    q.updateQualityStatus({{"delay", "5"}, {"fps", "[1]"}}); // wrong kind: silent
    EXPECT_EQ(q.data().delay, QStringLiteral("5"));
    EXPECT_EQ(notified, 0);
}

TEST(QualityMonitor, LostRouteIgnoresFiguresUntilConnectedAgain) {
    QualityBundle b;
    QualityMonitorModel q{PictureBundleRef(&b)};
    q.updateQualityStatus({{"delay", "12"}});
    q.route({{"connected", "false"}});
    EXPECT_TRUE(q.lost());
    EXPECT_FALSE(q.data().delay);
    q.updateQualityStatus({{"delay", "40"}});
    q.updateClipboardFileRate(QStringLiteral("100"));
    EXPECT_FALSE(q.data().delay);
    EXPECT_FALSE(q.clipboardFileRate());
    EXPECT_EQ(q.routeName(), "—");
    EXPECT_EQ(q.transport(), "—");
    q.route({{"connected", "true"}, {"node", "relay-b"}});
    EXPECT_FALSE(q.lost());
    b.directFlag = false;
    EXPECT_EQ(q.routeName(), "Relay B");
    b.directFlag = true;
    EXPECT_EQ(q.routeName(), "Direct");
}

TEST(QualityMonitor, ClipboardRateAndTransportTexts) {
    QualityBundle b;
    QualityMonitorModel q{PictureBundleRef(&b)};
    q.connected(true);
    for (const char *bad : {"-1", "abc", "", "inf"}) {
        q.updateClipboardFileRate(QString::fromLatin1(bad));
        EXPECT_FALSE(q.clipboardFileRate()) << bad;
    }
    q.updateClipboardFileRate(QStringLiteral("2048.5"));
    EXPECT_EQ(q.clipboardFileRate(), 2048.5);
    // "Relay" is shown as TCP, and an empty type as a dash.
    for (auto [type, shown] : {std::pair{"Relay", "TCP"}, {"TCP", "TCP"}, {"UDP", "UDP"}, {"", "—"}}) {
        b.stream = QString::fromLatin1(type);
        EXPECT_EQ(q.transport(), QString::fromUtf8(shown)) << type;
    }
}

TEST(Recording, StartingRefreshesTheVideoFirstAndWaitsForTheCoreState) {
    FakeBundle b;
    RecordingModel r{PictureBundleRef(&b)};
    ASSERT_TRUE(await(r.toggle()).finished);
    EXPECT_EQ(b.calls, (QStringList{"refreshVideo", "recordScreen 1"}));
    // Asking the core to record is not enough; the flag changes only when updateStatus brings the
    // core's state.
    EXPECT_FALSE(r.recording());
    r.updateStatus(true);
    b.calls.clear();
    await(r.toggle());
    EXPECT_EQ(b.calls, QStringList{"recordScreen 0"});
}

TEST(Elevation, OnlyWindowsPeersWithoutSecureAttentionCanElevate) {
    ElevationModel e;
    e.running = true;
    e.onPeerInfo("Windows", false);
    EXPECT_TRUE(e.canElevate);
    // Peer information also ends a running elevation.
    EXPECT_FALSE(e.running);
    e.onPeerInfo("Windows", true);
    EXPECT_FALSE(e.canElevate);
    e.onPeerInfo("Linux", false);
    EXPECT_FALSE(e.canElevate);
}

} // namespace
} // namespace velmora::testing
