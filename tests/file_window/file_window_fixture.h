// A main window and the file-transfer windows it opens, as instances of one
// process, against the stand-in core's simulated peers: each peer's disk is
// a folder of this test, beside a local home folder.
#pragma once

#include "core_sessions/session_test_support.h"
#include "desktop/file_transfer/dropped_files_panel.h"
#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/file_transfer/file_manager_tab_page.h"
#include "desktop/file_transfer/job_list_view.h"
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/file_model.h"
#include "models/model.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "shell/composed_app_instance.h"
#include "support/log_capture.h"
#include "support/operation_log.h"
#include "utils/multi_window_manager.h"

#include <QDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string fileBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void putFile(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline QString q(const fs::path &p) { return QString::fromStdString(p.string()); }

class FileWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::path(qEnvironmentVariable("VELMORA_HOME").toStdString()) /
                ("fw-" + QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString());
        local_ = base_ / "local";
        fs::create_directories(local_);
        qputenv("VELMORA_LOCAL_HOME", QByteArray::fromStdString(local_.string()));
        log_ = std::make_unique<LogCapture>();
        windows_ = std::make_unique<MultiWindowFacility>(
            [this](int, const QStringList &args) { return startWindowInstance(*windows_, nullptr, args); });
        main_ = std::make_unique<ComposedAppInstance>();
        main_->multiWindow = windows_.get();
        appMain(*main_, {});
        ASSERT_TRUE(runUntil([&] { return main_->hasWindow() && main_->window().isVisible(); }));
        static int n = 0;
        ++n;
        peerA_ = "fw-a-" + std::to_string(n);
        peerB_ = "fw-b-" + std::to_string(n);
        addPeer(peerA_);
        addPeer(peerB_);
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        for (int id : windows_->subWindowIds()) call(id, "onDestroy", QVariant());
        settleUntil([&] { return sessions(a()) == 0 && sessions(b()) == 0; });
        settleFor(250);
        for (int id : windows_->subWindowIds()) {
            windows_->controller(id).setPreventClose(false);
            windows_->closeWindow(id);
        }
        runUntil([&] { return windows_->subWindowIds().isEmpty(); });
        runFor(50);
        main_.reset();
        windows_.reset();
        log_.reset();
        qunsetenv("VELMORA_LOCAL_HOME");
    }

    void addPeer(const std::string &id, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json p = simPeer(id, {{"platform", "Linux"}, {"sandbox", (base_ / "peers" / id).string()}});
        p.update(extra);
        addSimPeer(p);
    }

    VelmoraImpl &core() { return main_->platformFFI().ffiBind(); }
    QString a() const { return QString::fromStdString(peerA_); }
    QString b() const { return QString::fromStdString(peerB_); }
    size_t sessions(const QString &peer) { return core().peerGetSessionsCount(peer, 1); }
    // The peer's home folder on this machine.
    fs::path home(const std::string &peer) const { return base_ / "peers" / peer / "home" / "sim"; }

    // Asks the main window to open (or reuse) the peer's file transfer.
    int open(const QString &peer) {
        auto r = await(main_->multiWindowManager().newFileTransfer(peer));
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.error);
        const int id = r.value ? r.value->windowId : -1;
        settleUntil([&] { return host(id) && page(id, peer); });
        return id;
    }
    FileManagerTabPage *host(int windowId) {
        AppInstance *sub = windows_->instance(windowId);
        if (!sub || !sub->hasWindow()) return nullptr;
        auto *screen = qobject_cast<DesktopFileTransferScreen *>(sub->window().content());
        return screen ? screen->tabPage() : nullptr;
    }
    FileManagerPage *page(int windowId, const QString &peer) {
        auto *h = host(windowId);
        if (!h) return nullptr;
        const auto found = h->pages(peer);
        return found.isEmpty() ? nullptr : found.front();
    }
    QStringList keys(int windowId) {
        QStringList out;
        if (auto *h = host(windowId))
            for (const auto &t : h->controller().state().tabs) out << t.key;
        return out;
    }
    // Waits until both panes of the peer's page show their folders.
    FileManagerPage *readyPage(int windowId, const QString &peer) {
        FileManagerPage *p = nullptr;
        settleUntil(
            [&] {
                p = page(windowId, peer);
                return p && !p->ffi().fileModel().localController.directory().path.isEmpty() &&
                       !p->ffi().fileModel().remoteController.directory().path.isEmpty();
            },
            8000);
        return p;
    }
    QVariant call(int windowId, const QString &method, const QVariant &argument, int from = 0) {
        auto r = await(windows_->invokeMethod(windowId, method, argument, from));
        lastCallFailed_ = bool(r.error);
        return r.value.value_or(QVariant());
    }
    bool visible(int windowId) {
        QWidget *w = windows_->window(windowId);
        return w && w->isVisible();
    }

    fs::path base_, local_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<MultiWindowFacility> windows_;
    std::unique_ptr<AppInstance> main_;
    std::string peerA_, peerB_;
    bool lastCallFailed_ = false;
};

} // namespace velmora::testing
