// The host channel "app/host": every method with its arguments and replies,
// the calls back into the app, the codec's values and one channel per window.
#include "generated_bridge/velmora_impl.h"
#include "host_fixture.h"
#include "main.h"
#include "models/native_model.h"
#include "platform/app_window.h"
#include "platform/platform_channel.h"
#include "shell/composed_app_instance.h"
#include "velmora_sim.h"
#include "window_appearance.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <QScreen>

#include <qcoro/qcorotimer.h>

#include <functional>

namespace velmora::host::testing {
namespace {

// The whole map is compared, so a reply that also carried a "version" would not match this one.
QVariantMap state(const QString &s) { return {{QStringLiteral("state"), s}}; }

// The fatal check leaves only this helper, and the calling test goes on. The error must be a
// MethodCallError with exactly this code and message and no details.
void expectError(const Outcome<QVariant> &r, const QString &code, const QString &message) {
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(errorIs<MethodCallError>(r.error, [&](const MethodCallError &e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.message, message);
        EXPECT_FALSE(e.details.isValid());
    }));
}

// --- Replies that need no set-up beyond the host: one row per call --------

struct PlainCase {
    const char *method;
    QVariant argument;
    // An invalid QVariant here stands for a call that succeeds with a null answer.
    QVariant reply; // compared with its type
};

// The rows share one host and its counters, which are checked after the loop.
TEST_F(HostTest, EveryPlainMethodAnswersWithItsCodecValue) {
    const PlainCase cases[] = {
        {"installTarrowUpdate", {}, state("opened")},
        {"checkTarrowUpdate", {}, state("unconfigured")},
        {"verifyTarrowUpdate", {}, state("unconfigured")},
        {"setWindowTheme", QVariantMap{{"themeName", "dark"}}, QVariant()},
        {"terminate", {}, QVariant()},
        {"canRecordAudio", {}, QVariant(qint64(1))},
        {"requestRecordAudio", {}, QVariant(true)},
        {"bumpMouse", QVariantMap{{"dx", 1}, {"dy", 1}}, QVariant(true)},
        {"enableNativeRelativeMouseMode", {}, QVariant(true)},
        {"disableNativeRelativeMouseMode", {}, QVariant(true)},
        {"getMacOSWorkAreaSize", {}, QVariant()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        const auto r = call(QString::fromLatin1(c.method), c.argument);
        ASSERT_TRUE(r.finished);
        ASSERT_FALSE(r.error);
        // Checked apart from the value because QVariant compares numbers across types: an int 1
        // would equal the qint64 1 expected of canRecordAudio.
        EXPECT_EQ(r.value->typeId(), c.reply.typeId());
        EXPECT_EQ(*r.value, c.reply);
    }
    // Three of the rows concern updates, but only the install asks the updater; the other two
    // answer "unconfigured" without it.
    EXPECT_EQ(updater.checks, 1);
    EXPECT_EQ(quits, 1); // no update pending: the quit goes through
}

TEST_F(HostTest, AnUnknownMethodIsNotImplemented) {
    const auto r = call(QStringLiteral("openSettings"), QVariantMap{});
    ASSERT_TRUE(r.finished);
    // The error has to carry the name that was asked for, so that the caller can tell which method
    // is absent.
    EXPECT_TRUE(errorIs<MethodNotImplementedError>(
        r.error, [](const MethodNotImplementedError &e) { EXPECT_EQ(e.method, QStringLiteral("openSettings")); }));
}

// --- Updates ---------------------------------------------------------------

TEST_F(HostTest, InstallUpdateReportsTheUpdatersRefusal) {
    // The updater's own text has to arrive unchanged as the message, under the code "update".
    updater.checkFailure = QStringLiteral("請先結束遠端連線與傳檔，再檢查更新。");
    expectError(call(QStringLiteral("installTarrowUpdate")), QStringLiteral("update"), updater.checkFailure);
}

TEST_F(HostTest, TheUpdaterWithoutUpdateSourceRefusesAsUnconfigured) {
    // The updater class itself, not the fixture's object with its adjustable failure.
    TarrowUpdater plain;
    EXPECT_TRUE(errorIs<UpdateError>(
        [&] {
            // Called on the spot to turn a throw into the exception_ptr that errorIs takes; a
            // check() that returned normally would yield a null one.
            try {
                plain.check();
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        }(),
        [](const UpdateError &e) {
            EXPECT_EQ(e.description, QStringLiteral("尚未設定正式 Mac 更新來源。請稍後再試。"));
        }));
}

// First spoils one value at a time and expects the feed to stay unasked, then supplies all three
// and follows the answer into the reply.
TEST_F(HostTest, TestFeedNeedsAllThreeTextValuesBeforeAskingTheFeed) {
    int feedCalls = 0;
    bool verified = false;
    // Counts the calls and keeps the last verify flag. Both locals are captured by reference, so
    // they must outlive the use of this feed.
    main->testUpdateFeed = [&](QString origin, QString key, QString revision,
                               bool verify) -> QCoro::Task<TestFeedAnswer> {
        ++feedCalls;
        verified = verify;
        EXPECT_EQ(origin, QStringLiteral("https://127.0.0.1:8443"));
        EXPECT_EQ(key, QStringLiteral("a2V5"));
        EXPECT_EQ(revision, QStringLiteral("1.4.6-r2"));
        // The second field decides between "newer" and "current"; it's true here only if the
        // revision arrived as 1.4.6-r2.
        co_return TestFeedAnswer{QStringLiteral("1.4.7-r1"), revision == QLatin1String("1.4.6-r2")};
    };
    const QVariantMap full{{"TarrowTestUpdateOrigin", "https://127.0.0.1:8443"},
                           {"TarrowTestUpdatePublicKey", "a2V5"},
                           {"TarrowRevision", "1.4.6-r2"}};
    // Missing or non-text values: unconfigured, and the feed is not asked.
    for (const char *key : {"TarrowTestUpdateOrigin", "TarrowTestUpdatePublicKey", "TarrowRevision"}) {
        // The invalid QVariant means "remove the key", and the 3 stands for a value of the wrong
        // type. Three keys with two faults each make six calls.
        for (const QVariant &bad : {QVariant(), QVariant(qint64(3))}) {
            // A new copy for each call, so that exactly one value is bad and a refusal can't be
            // due to an earlier round.
            QVariantMap info = full;
            if (bad.isValid()) info[key] = bad;
            else info.remove(key);
            main->infoDictionary = info;
            const auto r = call(QStringLiteral("checkTarrowUpdate"));
            ASSERT_TRUE(r.value) << key;
            EXPECT_EQ(*r.value, state("unconfigured")) << key;
        }
    }
    // A number must not be turned into text on the way, or the rows with 3 would have reached the
    // feed.
    EXPECT_EQ(feedCalls, 0);

    main->infoDictionary = full;
    auto r = call(QStringLiteral("checkTarrowUpdate"));
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (QVariantMap{{"state", "newer"}, {"version", "1.4.7-r1"}}));
    // Checking and verifying share the feed and differ in this flag: false for checkTarrowUpdate,
    // true for verifyTarrowUpdate.
    EXPECT_FALSE(verified);
    r = call(QStringLiteral("verifyTarrowUpdate"));
    ASSERT_TRUE(r.value);
    EXPECT_TRUE(verified);
    EXPECT_EQ(feedCalls, 2);

    // A false second field gives "current", and the version is still part of the reply.
    main->infoDictionary[QStringLiteral("TarrowRevision")] = QStringLiteral("1.4.7-r1");
    main->testUpdateFeed = [](QString, QString, QString revision, bool) -> QCoro::Task<TestFeedAnswer> {
        co_return TestFeedAnswer{revision, false};
    };
    r = call(QStringLiteral("checkTarrowUpdate"));
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (QVariantMap{{"state", "current"}, {"version", "1.4.7-r1"}}));
}

// Wherever the feed fails, the app gets the same code and message; the text of the inner exception
// doesn't get through.
TEST_F(HostTest, TestFeedFailureIsTheUpdateCheckError) {
    main->infoDictionary = {{"TarrowTestUpdateOrigin", "https://127.0.0.1:1"},
                            {"TarrowTestUpdatePublicKey", "a2V5"},
                            {"TarrowRevision", "1.4.6-r2"}};
    const QString message = QStringLiteral("無法驗證 Mac 測試更新");
    // The real feed refusing the key, a feed that fails at once, one that
    // fails later.
    expectError(call(QStringLiteral("checkTarrowUpdate")), QStringLiteral("update-check"), message);
    main->testUpdateFeed = [](QString, QString, QString, bool) -> QCoro::Task<TestFeedAnswer> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception therefore travels in the task; without it the throw would leave the call
        // itself, before there was a task to await.
        throw std::runtime_error("bad signature");
        co_return TestFeedAnswer{};
    };
    expectError(call(QStringLiteral("verifyTarrowUpdate")), QStringLiteral("update-check"), message);
    main->testUpdateFeed = [](QString, QString, QString, bool) -> QCoro::Task<TestFeedAnswer> {
        // The pause makes the task suspend, so the failure arrives from the event loop after the
        // method call has already begun to wait.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        throw std::runtime_error("refused redirect");
    };
    expectError(call(QStringLiteral("checkTarrowUpdate")), QStringLiteral("update-check"), message);
}

// --- Window appearance -----------------------------------------------------

TEST_F(HostTest, WindowThemeIsLightOnlyForLightOrNoText) {
    // Any text other than exactly "light" means dark, even empty text or "Light". A missing name,
    // a name that isn't text or an argument that isn't a map means light. The 1 shows that numbers
    // aren't converted: as the text "1" it would have given dark.
    const std::pair<QVariant, WindowAppearance> cases[] = {
        {QVariantMap{{"themeName", "dark"}}, WindowAppearance::dark},
        {QVariantMap{{"themeName", "light"}}, WindowAppearance::light},
        {QVariantMap{{"themeName", "system"}}, WindowAppearance::dark},
        {QVariantMap{{"themeName", ""}}, WindowAppearance::dark},
        {QVariantMap{{"themeName", "Light"}}, WindowAppearance::dark},
        {QVariantMap{{"themeName", 1}}, WindowAppearance::light},
        {QVariantMap{}, WindowAppearance::light},
        {QVariant(), WindowAppearance::light},
        {QVariantList{"dark"}, WindowAppearance::light},
    };
    for (const auto &[argument, look] : cases) {
        // From the opposite look, so that every row shows a change.
        setWindowAppearance(*window, look == WindowAppearance::dark ? WindowAppearance::light : WindowAppearance::dark);
        const auto r = call(QStringLiteral("setWindowTheme"), argument);
        ASSERT_TRUE(r.finished && !r.error);
        EXPECT_EQ(windowAppearance(*window), look) << argument.toMap().value("themeName").toString().toStdString();
    }
}

// A channel outlives its window. The call must then succeed with a null answer and must not fall
// back to another window.
TEST_F(HostTest, WindowThemeOfAGoneWindowChangesNothing) {
    QWidget *other = new QWidget;
    HostChannel *c = main->channelForWindow(3, other);
    delete other;
    const auto r = call(c, QStringLiteral("setWindowTheme"), QVariantMap{{"themeName", "dark"}});
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(*r.value, QVariant());
    // The fixture's window is the one a wrong fallback could have darkened.
    EXPECT_EQ(windowAppearance(*window), WindowAppearance::light);
}

// --- Pointer bump ----------------------------------------------------------

TEST_F(HostTest, BumpMouseMovesByIntegersOnlyFromMapOrList) {
    struct Case {
        QVariant argument;
        QPoint by;
    };
    // Each axis is read by itself, and a value that isn't an integer counts as 0: dx 1.5 with dy 2
    // moves by (0, 2). Even 2.0 and true are refused. In a list the first item is dx and the
    // second dy, and a short list leaves dy at 0.
    const Case cases[] = {
        {QVariantMap{{"dx", 3}, {"dy", -2}}, {3, -2}},
        {QVariantMap{{"dx", qint64(7)}, {"dy", 0}}, {7, 0}},
        {QVariantMap{{"dx", 1.5}, {"dy", 2}}, {0, 2}},
        {QVariantMap{{"dx", "4"}, {"dy", true}}, {0, 0}},
        {QVariantMap{{"dy", 6}}, {0, 6}},
        {QVariantList{5}, {5, 0}},
        {QVariantList{-4, 9}, {-4, 9}},
        {QVariantList{2.0, 9}, {0, 9}},
        {QVariant(), {0, 0}},
        {QVariant(QStringLiteral("5,5")), {0, 0}},
    };
    for (const auto &c : cases) {
        // Back to the same point for every row, or the offsets would add up.
        QCursor::setPos(200, 150);
        const auto r = call(QStringLiteral("bumpMouse"), c.argument);
        ASSERT_TRUE(r.value);
        // The answer is true even when nothing usable was sent and the pointer stayed put.
        EXPECT_EQ(*r.value, QVariant(true));
        EXPECT_EQ(QCursor::pos(), QPoint(200, 150) + c.by);
    }
    // One association for each bump, including those that moved by (0, 0): ten rows, ten
    // associations.
    EXPECT_EQ(relativeMouse.associations, int(std::size(cases)));
}

// The bump still moves the cursor while relative mode is on, but it must not tie mouse and cursor
// together again, as it does outside that mode.
TEST_F(HostTest, BumpMouseInRelativeModeLeavesMouseAndCursorApart) {
    ASSERT_EQ(*call(QStringLiteral("enableNativeRelativeMouseMode")).value, QVariant(true));
    QCursor::setPos(100, 100);
    EXPECT_EQ(*call(QStringLiteral("bumpMouse"), QVariantMap{{"dx", 2}, {"dy", 2}}).value, QVariant(true));
    EXPECT_EQ(QCursor::pos(), QPoint(102, 102));
    EXPECT_EQ(relativeMouse.associations, 0);
}

// --- Relative mouse mode ---------------------------------------------------

TEST_F(HostTest, RelativeModeBelongsToTheChannelThatTookIt) {
    QWidget second;
    HostChannel *other = main->channelForWindow(1, &second);
    // A refusal by the platform side is the answer false, not an error, and a later attempt can
    // still succeed.
    relativeMouse.allow = false;
    EXPECT_EQ(*call(QStringLiteral("enableNativeRelativeMouseMode")).value, QVariant(false));
    relativeMouse.allow = true;
    EXPECT_EQ(*call(QStringLiteral("enableNativeRelativeMouseMode")).value, QVariant(true));
    // Owner and window are recorded together; the disable below is judged by who owns the mode.
    EXPECT_EQ(relativeMouse.owner_, channel);
    EXPECT_EQ(relativeMouse.window_, window.get());
    // Another window's disable answers true and leaves the mode alone.
    EXPECT_EQ(*call(other, QStringLiteral("disableNativeRelativeMouseMode")).value, QVariant(true));
    // The other channel can't tell from its answer that nothing happened, so the count of ends has
    // to show it.
    EXPECT_EQ(relativeMouse.ends, 0);
    EXPECT_TRUE(relativeMouse.isOn());
    EXPECT_EQ(*call(QStringLiteral("disableNativeRelativeMouseMode")).value, QVariant(true));
    EXPECT_EQ(relativeMouse.ends, 1);
    EXPECT_FALSE(relativeMouse.isOn());
}

// --- Work area in full screen ----------------------------------------------

TEST_F(HostTest, WorkAreaSizeIsRecordedWhenTheWindowEntersFullScreen) {
    // Hands the start-up an app entry that just returns 0, so that no app has to run for this
    // test.
    main->awakeFromNib(0, nullptr, [](int, char **, VelmoraHostServices *) { return 0; });
    QWidget other;
    HostChannel *otherChannel = main->channelForWindow(1, &other);
    // Before full screen there is no record, and the answer is null rather than a size of zero.
    EXPECT_EQ(*call(QStringLiteral("getMacOSWorkAreaSize")).value, QVariant());

    window->show();
    window->showFullScreen();
    const QSizeF area = window->screen()->availableGeometry().size();
    const auto r = call(QStringLiteral("getMacOSWorkAreaSize"));
    ASSERT_TRUE(r.value);
    const QVariantList size = r.value->toList();
    // Fatal, because the lines below index both items.
    ASSERT_EQ(size.size(), 2);
    // The screen's geometry is in integers, but the app must get reals; an integer here would be
    // another codec type.
    EXPECT_EQ(size[0].typeId(), QMetaType::Double);
    EXPECT_EQ(size[1].typeId(), QMetaType::Double);
    EXPECT_EQ(QSizeF(size[0].toDouble(), size[1].toDouble()), area);
    // Only the window that entered full screen has a size.
    EXPECT_EQ(*call(otherChannel, QStringLiteral("getMacOSWorkAreaSize")).value, QVariant());
    // Leaving full screen keeps the record; the record goes with the window.
    window->showNormal();
    EXPECT_TRUE(main->fullscreenWorkAreaSize(window.get()));
    // Kept only as a key for the lookup. After the reset it dangles and must not be dereferenced,
    // and the fixture's window is null for the rest of the test.
    const QWidget *gone = window.get();
    window.reset();
    EXPECT_FALSE(main->fullscreenWorkAreaSize(gone));
}

// --- Calls back into the app -----------------------------------------------

TEST_F(HostTest, TheHostsCallsReachTheAppsHandlerWithIntegers) {
    QStringList seen;
    QVariantList arguments;
    // Records before it may fail. The lists are read right after the calls without waiting, so
    // this also relies on the handler running inside invokeAppMethod.
    channel->setMethodCallHandler([&](const QString &method, const QVariant &argument) -> QCoro::Task<QVariant> {
        seen << method;
        arguments << argument;
        // The app's failure must stay with this one call: the host isn't thrown at, and the third
        // call still arrives.
        if (method == QLatin1String("onExitRelativeMouseMode")) throw std::runtime_error("the app fails");
        co_return QVariant(QStringLiteral("ignored"));
    });
    channel->invokeAppMethod(QStringLiteral("onMouseDelta"), QVariantMap{{"dx", 3}, {"dy", -1}});
    channel->invokeAppMethod(QStringLiteral("onExitRelativeMouseMode"), QVariant());
    channel->invokeAppMethod(QStringLiteral("onMouseDelta"), QVariantMap{{"dx", 0}, {"dy", 12}});
    ASSERT_EQ(seen, (QStringList{"onMouseDelta", "onExitRelativeMouseMode", "onMouseDelta"}));
    const QVariantMap delta = arguments[0].toMap();
    // An int went in and a 64-bit integer came out, so calls toward the app pass through the codec
    // as well.
    EXPECT_EQ(delta.value("dx").typeId(), QMetaType::LongLong);
    EXPECT_EQ(delta.value("dx").toLongLong(), 3);
    EXPECT_EQ(delta.value("dy").toLongLong(), -1);
    EXPECT_FALSE(arguments[1].isValid());
    EXPECT_EQ(arguments[2].toMap().value("dy").toLongLong(), 12);

    // Without a handler of its own another window's channel drops the call.
    QWidget second;
    auto *other = static_cast<HostMethodChannel *>(main->channelForWindow(1, &second));
    EXPECT_FALSE(other->hasAppHandler());
    other->invokeAppMethod(QStringLiteral("onMouseDelta"), QVariantMap{{"dx", 1}, {"dy", 1}});
    // Still three: the call was neither kept nor passed to the first window's handler.
    EXPECT_EQ(seen.size(), 3);
}

// --- Codec values ----------------------------------------------------------

TEST(HostCodec, IntegersAndRealsStayApart) {
    // Conversion goes down through maps and lists: integers of any width become 64-bit, a float
    // becomes a double and a string list a plain list. The short sits inside a map inside a list
    // to show the depth.
    const QVariant v = toCodecValue(QVariantMap{{"i", 5},
                                                {"u", 7u},
                                                {"l", qint64(1) << 40},
                                                {"d", 5.0},
                                                {"f", 1.5f},
                                                {"b", true},
                                                {"s", "x"},
                                                {"list", QStringList{"a"}},
                                                {"nested", QVariantList{QVariantMap{{"n", short(2)}}}},
                                                {"null", QVariant()}});
    const QVariantMap m = v.toMap();
    EXPECT_EQ(m["i"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(m["u"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(m["l"].toLongLong(), qint64(1) << 40);
    // 5.0 stays a real although it's a whole number.
    EXPECT_EQ(m["d"].typeId(), QMetaType::Double);
    EXPECT_EQ(m["f"].typeId(), QMetaType::Double);
    EXPECT_EQ(m["b"].typeId(), QMetaType::Bool);
    EXPECT_EQ(m["list"].typeId(), QMetaType::QVariantList);
    EXPECT_EQ(m["nested"].toList()[0].toMap()["n"].typeId(), QMetaType::LongLong);
    EXPECT_FALSE(m["null"].isValid());
    // Neither a real nor a bool passes as an integer, not even 5.0. This is the distinction the
    // pointer bump's rows show from the outside.
    EXPECT_EQ(codecInteger(m["d"]), std::nullopt);
    EXPECT_EQ(codecInteger(m["b"]), std::nullopt);
    EXPECT_EQ(codecInteger(m["i"]), 5);
    EXPECT_THROW(toCodecValue(QVariant(QPoint(1, 2))), std::invalid_argument);
    // 1 << 63 is one more than the largest signed 64-bit value, so it's refused instead of
    // wrapping to a negative number. A small unsigned value such as 7u passes.
    EXPECT_THROW(toCodecValue(QVariant(qulonglong(1) << 63)), std::invalid_argument);
}

// The value is refused by the codec and not by the method, so the error is the codec's own
// invalid_argument and not a MethodCallError.
TEST_F(HostTest, AValueTheCodecCannotCarryFailsTheCall) {
    const auto r = call(QStringLiteral("bumpMouse"), QVariantMap{{"dx", QPoint(1, 1)}});
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(errorIs<std::invalid_argument>(r.error, [](const std::invalid_argument &) {}));
}

// --- One channel per window, and the app's own client -----------------------

TEST_F(HostTest, EveryWindowHasItsOwnChannelAndCallingWindow) {
    QWidget first;
    // The fixture already asked for window 0, so this must return the existing channel.
    EXPECT_EQ(main->channelForWindow(0, window.get()), channel); // asked again: the same
    HostChannel *one = main->channelForWindow(1, &first);
    EXPECT_EQ(main->channelForWindow(1, &first), one);
    // The game-input channel comes with each new engine, once.
    auto *game = static_cast<HostMethodChannel *>(main->gameInputChannelForWindow(1, &first));
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->name(), QStringLiteral("brisel/game_input"));
    EXPECT_EQ(main->gameInputChannelForWindow(1, &first), game);
    EXPECT_NE(main->gameInputChannelForWindow(0, window.get()), game);
    // Asking for the game-input channel must not have replaced the window's main channel.
    EXPECT_EQ(main->channelForWindow(1, &first), one);
    EXPECT_NE(one, channel);
    call(one, QStringLiteral("setWindowTheme"), QVariantMap{{"themeName", "dark"}});
    EXPECT_EQ(windowAppearance(first), WindowAppearance::dark);
    EXPECT_EQ(windowAppearance(*window), WindowAppearance::light);

    // A new window under a reused id is a new engine; the old channel stays
    // usable but no longer reaches the new window.
    QWidget reused;
    // The id alone doesn't identify a channel: another widget under id 1 gets a new pair, and
    // channel(1) then names the new one.
    HostChannel *again = main->channelForWindow(1, &reused);
    EXPECT_NE(again, one);
    EXPECT_NE(main->gameInputChannelForWindow(1, &reused), game);
    EXPECT_EQ(main->channel(1), again);
    // The old channel still answers, but its theme must not land on the widget that took over its
    // id.
    call(one, QStringLiteral("setWindowTheme"), QVariantMap{{"themeName", "dark"}});
    EXPECT_EQ(windowAppearance(reused), WindowAppearance::light);
}

TEST_F(HostTest, TheAppsInstanceAndClientTalkToItsWindowsChannel) {
    ComposedAppInstance app;
    app.setHostServices(main.get());
    // Set before the first hostChannel() call, because the channel is registered with the host
    // under this id.
    app.windowId = 2;
    HostChannel *mine = app.hostChannel();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(main->channel(2), mine);
    EXPECT_EQ(app.hostChannel(), mine);

    QxPlatformChannel *client = app.platformChannel();
    ASSERT_NE(client, nullptr);
    // The client turns the enum into the host's call; the result is read from the app's real
    // window, so both directions of the naming are covered.
    await(client->changeSystemWindowTheme(SystemWindowTheme::dark));
    EXPECT_EQ(windowAppearance(app.window()), WindowAppearance::dark);
    await(client->changeSystemWindowTheme(SystemWindowTheme::light));
    EXPECT_EQ(windowAppearance(app.window()), WindowAppearance::light);

    QCursor::setPos(50, 60);
    const auto moved = await(client->bumpMouse(4, -6));
    ASSERT_TRUE(moved.value);
    EXPECT_TRUE(*moved.value);
    // From (50, 60) by (4, -6) gives (54, 54).
    EXPECT_EQ(QCursor::pos(), QPoint(54, 54));

    await(client->terminate());
    EXPECT_EQ(quits, 1);
}

// The app's own start-up of a window binds the core and applies the stored
// theme to its native window through that window's channel.
TEST_F(HostTest, TheAppsWindowStartUpSetsItsFrameThroughItsChannel) {
    // The theme is stored as the user's choice, through an instance of its own.
    ComposedAppInstance storing;
    // The core has to be initialised before it can store an option.
    ASSERT_TRUE(await(storing.platformFFI().init(QStringLiteral("main"))).finished);
    for (const char *stored : {"dark", "light"}) {
        ASSERT_TRUE(
            await(storing.core().mainSetLocalOption(QStringLiteral("theme"), QString::fromUtf8(stored))).finished);
        // A fresh instance in each round, so that the theme comes from storage during start-up and
        // not from state left by the round before.
        ComposedAppInstance app;
        app.setHostServices(main.get());
        app.desktopType = DesktopType::main;
        const auto r = await(initEnv(app, QStringLiteral("main")));
        ASSERT_TRUE(r.finished);
        ASSERT_FALSE(r.error);
        // The app's window takes id 0, which the fixture's window had, and therefore gets a new
        // channel.
        ASSERT_NE(main->channel(0), channel) << "the new window has a channel of its own";
        EXPECT_EQ(windowAppearance(app.window()),
                  QLatin1String(stored) == QLatin1String("dark") ? WindowAppearance::dark : WindowAppearance::light)
            << stored;
        // The start-up must colour only its own window. In the dark round this would show a call
        // sent through the fixture's old channel.
        EXPECT_EQ(windowAppearance(*window), WindowAppearance::light);
    }
    // The option is shared between instances, as the rounds above rely on, so it's emptied again
    // for whatever runs next.
    ASSERT_TRUE(await(storing.core().mainSetLocalOption(QStringLiteral("theme"), QString())).finished);
}

} // namespace
} // namespace velmora::host::testing
