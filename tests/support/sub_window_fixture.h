// A main window and the windows it opens, as instances of one process,
// against two simulated peers of the stand-in core per test. At the end the
// windows' sessions close first (no question asked), then the windows go.
#pragma once

#include "core_sessions/session_test_support.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "shell/composed_app_instance.h"
#include "support/log_capture.h"
#include "support/sub_window_shutdown.h"
#include "utils/multi_window_manager.h"

#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace velmora::testing {

class SubWindowTest : public ::testing::Test {
protected:
    // Peers are named from the prefix: "<prefix>-a-<n>" and "<prefix>-b-<n>".
    explicit SubWindowTest(std::string peerPrefix) : peerPrefix_(std::move(peerPrefix)) {}

    void SetUp() override {
        windows_ = std::make_unique<MultiWindowFacility>(
            [this](int, const QStringList &args) { return startWindowInstance(*windows_, nullptr, args); });
        main_ = std::make_unique<ComposedAppInstance>();
        main_->multiWindow = windows_.get();
        appMain(*main_, {});
        ASSERT_TRUE(runUntil([&] { return main_->hasWindow() && main_->window().isVisible(); }));
        static int n = 0;
        ++n;
        peerA_ = peerPrefix_ + "-a-" + std::to_string(n);
        peerB_ = peerPrefix_ + "-b-" + std::to_string(n);
        addPeers();
    }
    void TearDown() override {
        for (int id : windows_->subWindowIds()) call(id, "onDestroy", QVariant());
        settleUntil([&] { return sessionsClosed(); });
        settleFor(250);
        closeSubWindows(*windows_);
        runUntil([&] { return windows_->subWindowIds().isEmpty(); });
        runFor(50);
        main_.reset();
        windows_.reset();
    }

    virtual void addPeers() {
        addSimPeer(simPeer(peerA_));
        addSimPeer(simPeer(peerB_));
    }
    // Whether the sessions the test's windows held are gone.
    virtual bool sessionsClosed() = 0;

    VelmoraImpl &core() { return main_->platformFFI().ffiBind(); }
    QString a() const { return QString::fromStdString(peerA_); }
    QString b() const { return QString::fromStdString(peerB_); }
    AppInstance &instance(int windowId) { return *windows_->instance(windowId); }
    // The window a request to open (or reuse) one answered with; -1 when it
    // failed.
    int openedWindow(QCoro::Task<MultiWindowCallResult> opening) {
        auto r = await(std::move(opening));
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.error);
        return r.value ? r.value->windowId : -1;
    }
    // The tab page of the window's screen, a Screen; none while the window
    // has no such screen.
    template <class Screen> auto *tabPageOf(int windowId) {
        using TabPage = std::remove_pointer_t<decltype(std::declval<const Screen &>().tabPage())>;
        AppInstance *sub = windows_->instance(windowId);
        if (!sub || !sub->hasWindow()) return static_cast<TabPage *>(nullptr);
        auto *screen = qobject_cast<Screen *>(sub->window().content());
        return screen ? screen->tabPage() : static_cast<TabPage *>(nullptr);
    }
    // The keys of the tab page's tabs in their order; none without a page.
    template <class TabPage> static QStringList tabKeysOf(TabPage *page) {
        QStringList out;
        if (page)
            for (const auto &t : page->controller().state().tabs) out << t.key;
        return out;
    }
    QVariant call(int windowId, const QString &method, const QVariant &argument, int from = 0) {
        auto r = await(windows_->invokeMethod(windowId, method, argument, from));
        lastCallFailed_ = bool(r.error);
        return r.value.value_or(QVariant());
    }

    std::unique_ptr<MultiWindowFacility> windows_;
    std::unique_ptr<AppInstance> main_;
    std::string peerA_, peerB_;
    bool lastCallFailed_ = false;

private:
    std::string peerPrefix_;
};

// The same, keeping every log line of the test (the windows' start-up
// included) and starting from an empty operation log of the core.
class LoggedSubWindowTest : public SubWindowTest {
protected:
    using SubWindowTest::SubWindowTest;

    void SetUp() override {
        log_ = std::make_unique<LogCapture>();
        SubWindowTest::SetUp();
        if (HasFatalFailure()) return;
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        SubWindowTest::TearDown();
        log_.reset();
    }

    std::unique_ptr<LogCapture> log_;
};

} // namespace velmora::testing
