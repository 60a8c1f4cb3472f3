// A main window and the remote-desktop windows it opens, as instances of one
// process, against the stand-in core's simulated peers.
#pragma once

#include "core_sessions/session_test_support.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/widgets/session_image_view.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "utils/multi_window_manager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>

#include <cmath>
#include <memory>

namespace velmora::testing {

// As runUntil, and objects whose deletion was deferred go too (the tests
// run no event loop of their own, so deleteLater would wait forever).

// Share of sample points of the view that show the frame pixel the canvas
// maps them to (nearest pixel, as the view paints unsmoothed).
inline double matchingShare(RemotePage &page, int *outside = nullptr) {
    const QImage shown = page.imageView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage frame = page.ffi().imageModel()->image().convertToFormat(QImage::Format_RGB32);
    const CanvasModel &c = *page.ffi().canvasModel();
    int tried = 0, same = 0, black = 0, outsideTried = 0;
    const double dpr = shown.devicePixelRatio();
    for (int vy = 2; vy < shown.height() - 2; vy += 7)
        for (int vx = 2; vx < shown.width() - 2; vx += 7) {
            const double lx = (vx + 0.5) / dpr, ly = (vy + 0.5) / dpr;
            const int ix = int(std::floor((lx - c.x()) / c.scale()));
            const int iy = int(std::floor((ly - c.y()) / c.scale()));
            if (ix < 0 || iy < 0 || ix >= frame.width() || iy >= frame.height()) {
                ++outsideTried;
                if (shown.pixel(vx, vy) == qRgb(0, 0, 0)) ++black;
                continue;
            }
            ++tried;
            if (shown.pixel(vx, vy) == frame.pixel(ix, iy)) ++same;
        }
    if (outside) *outside = outsideTried - black;
    return tried ? double(same) / tried : 0.0;
}

class RemoteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows_ = std::make_unique<MultiWindowFacility>(
            [this](int, const QStringList &args) { return startWindowInstance(*windows_, nullptr, args); });
        main_ = std::make_unique<ComposedAppInstance>();
        main_->multiWindow = windows_.get();
        appMain(*main_, {});
        ASSERT_TRUE(runUntil([&] { return main_->hasWindow() && main_->window().isVisible(); }));
        static int n = 0;
        ++n;
        peerA_ = "rw-a-" + std::to_string(n);
        peerB_ = "rw-b-" + std::to_string(n);
        addSimPeer(simPeer(peerA_, {{"displays", {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}}}));
        addSimPeer(simPeer(peerB_));
    }
    void TearDown() override {
        // The sessions close first (no question asked), then the windows go.
        for (int id : windows_->subWindowIds()) call(id, "onDestroy", QVariant());
        settleUntil(
            [&] { return core().peerGetSessionsCount(a(), 0) == 0 && core().peerGetSessionsCount(b(), 0) == 0; });
        settleFor(250);
        // As the shutdown does: allow each window to close, then close it.
        for (int id : windows_->subWindowIds()) {
            windows_->controller(id).setPreventClose(false);
            windows_->closeWindow(id);
        }
        runUntil([&] { return windows_->subWindowIds().isEmpty(); });
        runFor(50);
        main_.reset();
        windows_.reset();
        if (editionChanged_) velmora_sim_set_core_config("{}");
    }

    // The edition that shows the core's connection errors as boxes; the
    // default outgoing-only one reconnects by itself instead.
    void boxEdition() {
        velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
        editionChanged_ = true;
    }

    VelmoraImpl &core() { return main_->platformFFI().ffiBind(); }
    QString a() const { return QString::fromStdString(peerA_); }
    QString b() const { return QString::fromStdString(peerB_); }

    // Asks the main window to open (or reuse) a remote desktop of the peer.
    int open(const QString &peer) {
        auto r = await(main_->multiWindowManager().newRemoteDesktop(peer));
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.error);
        const int id = r.value ? r.value->windowId : -1;
        settleUntil([&] { return tabHost(id) != nullptr; });
        return id;
    }
    ConnectionTabPage *tabHost(int windowId) {
        AppInstance *sub = windows_->instance(windowId);
        if (!sub || !sub->hasWindow()) return nullptr;
        auto *screen = qobject_cast<DesktopRemoteScreen *>(sub->window().content());
        return screen ? screen->tabPage() : nullptr;
    }
    // Waits until the page of the peer shows a frame.
    RemotePage *livePage(int windowId, const QString &peer) {
        RemotePage *page = nullptr;
        settleUntil([&] {
            auto *host = tabHost(windowId);
            page = host ? host->pageOf(peer) : nullptr;
            return page && page->ffi().imageModel()->hasImage() && !page->ffi().ffiModel().waitingForImage();
        });
        return page;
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
    bool editionChanged_ = false;
};

} // namespace velmora::testing
