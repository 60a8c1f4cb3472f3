// A main window and the file-transfer windows it opens, as instances of one
// process, against the stand-in core's simulated peers: each peer's disk is
// a folder of this test, beside a local home folder.
#pragma once

#include "desktop/file_transfer/dropped_files_panel.h"
#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/file_transfer/file_manager_tab_page.h"
#include "desktop/file_transfer/job_list_view.h"
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "models/file_model.h"
#include "models/model.h"
#include "support/operation_log.h"
#include "support/sub_window_fixture.h"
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

class FileWindowTest : public LoggedSubWindowTest {
protected:
    FileWindowTest() : LoggedSubWindowTest("fw") {}
    void SetUp() override {
        base_ = fs::path(qEnvironmentVariable("VELMORA_HOME").toStdString()) /
                ("fw-" + QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString());
        local_ = base_ / "local";
        fs::create_directories(local_);
        qputenv("VELMORA_LOCAL_HOME", QByteArray::fromStdString(local_.string()));
        LoggedSubWindowTest::SetUp();
    }
    void TearDown() override {
        LoggedSubWindowTest::TearDown();
        qunsetenv("VELMORA_LOCAL_HOME");
    }
    // Each peer's disk is a folder of this test.
    void addPeers() override {
        addPeer(peerA_);
        addPeer(peerB_);
    }
    bool sessionsClosed() override { return sessions(a()) == 0 && sessions(b()) == 0; }

    void addPeer(const std::string &id, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json p = simPeer(id, {{"platform", "Linux"}, {"sandbox", (base_ / "peers" / id).string()}});
        p.update(extra);
        addSimPeer(p);
    }

    size_t sessions(const QString &peer) { return core().peerGetSessionsCount(peer, 1); }
    // The peer's home folder on this machine.
    fs::path home(const std::string &peer) const { return base_ / "peers" / peer / "home" / "sim"; }

    // Asks the main window to open (or reuse) the peer's file transfer.
    int open(const QString &peer) {
        const int id =
            openedWindow(main_->multiWindowManager().openSession({.id = peer, .kind = ConnType::fileTransfer}));
        settleUntil([&] { return host(id) && page(id, peer); });
        return id;
    }
    FileManagerTabPage *host(int windowId) { return tabPageOf<DesktopFileTransferScreen>(windowId); }
    FileManagerPage *page(int windowId, const QString &peer) {
        auto *h = host(windowId);
        if (!h) return nullptr;
        const auto found = h->pages(peer);
        return found.isEmpty() ? nullptr : found.front();
    }
    QStringList keys(int windowId) { return tabKeysOf(host(windowId)); }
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
    bool visible(int windowId) {
        QWidget *w = windows_->window(windowId);
        return w && w->isVisible();
    }

    fs::path base_, local_;
};

} // namespace velmora::testing
