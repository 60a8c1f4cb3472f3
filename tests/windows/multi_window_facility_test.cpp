/*
 * Creates sub-windows through the facility, calls methods on them and steers their widgets, then
 * checks what arrived on the other side. Here window(id) gives the test's record of a window:
 * start arguments, received calls, a replaceable answer and the widget. run hands back a task's
 * result, await keeps an error as a value that can be examined, and spin lets deferred work such
 * as destruction happen before the next check.
 */
#include "platform/window_facility.h"
#include "windows_fixture.h"

namespace velmora::testing {
namespace {

using Facility = WindowsTest;

TEST_F(Facility, NewWindowsGetIdsFromOneAndStartInTheirRole) {
    const int first = run(facility->createWindow(R"({"type":1,"id":"a"})"));
    const int second = run(facility->createWindow(R"({"type":2,"id":"b"})"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(window(1).arguments, (QStringList{"multi_window", "1", R"({"type":1,"id":"a"})"}));
    EXPECT_EQ(facility->subWindowIds(), (QList<int>{1, 2}));

    facility->controller(1).close();
    // The id leaves the list as soon as close returns, but the instance is destroyed later, hence
    // the spin before instances are counted.
    EXPECT_EQ(facility->subWindowIds(), (QList<int>{2}));
    EXPECT_FALSE(facility->hasWindow(1));
    spin();
    EXPECT_EQ(windows.count(1), 0u) << "the closed window's instance is gone";
    EXPECT_EQ(run(facility->createWindow("{}")), 3) << "ids are never handed out twice";
}

TEST_F(Facility, CallsAreQueuedAndAnsweredLater) {
    run(facility->createWindow("{}"));
    // Joining method and argument shows that both arrive: "echo" with "x" comes back as "echo:x".
    window(1).answer = [](const QString &m, const QVariant &a) { return QVariant(m + ":" + a.toString()); };
    auto task = facility->invokeMethod(1, "echo", QStringLiteral("x"), 0);
    EXPECT_TRUE(window(1).received.empty()) << "the handler must not run inside the call";
    auto out = await(std::move(task));
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.value->toString(), "echo:x");
    ASSERT_EQ(window(1).received.size(), 1u);
    EXPECT_EQ(window(1).received[0].from, 0);
}

TEST_F(Facility, FailuresReachTheCaller) {
    run(facility->createWindow("{}"));
    window(1).answer = [](const QString &, const QVariant &) -> QVariant { throw std::runtime_error("broken"); };
    auto failed = await(facility->invokeMethod(1, "x", QVariant()));
    EXPECT_TRUE(errorIs<MultiWindowError>(failed.error, [](const auto &) {}));
    // An unknown target fails inside the task with code "-1", while an exception from a handler
    // arrives as the same error type with an empty code. A controller reports the unknown id by a
    // direct throw instead.
    auto missing = await(facility->invokeMethod(42, "x", QVariant()));
    EXPECT_TRUE(errorIs<MultiWindowError>(missing.error, [](const MultiWindowError &e) {
        EXPECT_EQ(e.code(), "-1");
        EXPECT_STREQ(e.what(), "failed to find target window. 42");
    }));
    EXPECT_TRUE(errorIs<MultiWindowError>(failed.error, [](const MultiWindowError &e) { EXPECT_EQ(e.code(), ""); }));
    EXPECT_THROW(facility->controller(42).show(), MultiWindowError);

    // A window that has no handler answers none.
    facility->setMethodHandler(1, {});
    auto none = await(facility->invokeMethod(1, "x", QVariant()));
    ASSERT_TRUE(none.finished);
    EXPECT_FALSE(none.error);
    EXPECT_TRUE(none.value->isNull());
}

TEST_F(Facility, ControllersActOnTheWindowWidget) {
    run(facility->createWindow("{}"));
    auto c = facility->controller(1);
    EXPECT_FALSE(c.frame()) << "a hidden window has no frame to report";
    // The frame can be set while the window is hidden, although it can be read back only after
    // show.
    c.setFrame(QRect(100, 120, 640, 480));
    c.setTitle("peer - title");
    c.show();
    spin();
    EXPECT_TRUE(window(1).widget->isVisible());
    EXPECT_EQ(window(1).widget->windowTitle(), "peer - title");
    ASSERT_TRUE(c.frame());
    EXPECT_EQ(*c.frame(), QRect(100, 120, 640, 480));
    c.hide();
    EXPECT_FALSE(window(1).widget->isVisible());
    c.show();
    spin();

    // Closing goes through the window's own interception: refused, the
    // window stays as it is; allowed, it closes and its instance goes.
    c.setPreventClose(true);
    EXPECT_FALSE(c.isCloseAllowed());
    EXPECT_TRUE(WindowFacility::of(*window(1).widget).isPreventClose()) << "one flag, the window's";
    // A refused close is reported by an exception, so the caller cannot mistake it for a closed
    // window.
    EXPECT_THROW(c.close(), MultiWindowError);
    EXPECT_TRUE(facility->hasWindow(1));
    EXPECT_TRUE(window(1).widget->isVisible());
    c.setPreventClose(false);
    EXPECT_TRUE(c.isCloseAllowed());
    c.close();
    EXPECT_FALSE(facility->hasWindow(1));
}

} // namespace
} // namespace velmora::testing
