// A main window and the remote-desktop windows it opens, as instances of one
// process, against the stand-in core's simulated peers.
#pragma once

#include "desktop/remote/remote_page.h"
#include "desktop/remote/remote_tab_page.h"
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/session/session_image_view.h"
#include "desktop/tabs/tabbar_widget.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "support/operation_log.h"
#include "support/sub_window_fixture.h"
#include "utils/multi_window_manager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

namespace velmora::testing {

// What the simulated peer's screen received from the session (null for an
// unknown session).
inline nlohmann::json screenOf(const QUuid &sid) {
    char *text = velmora_sim_session_screen(sid.toString(QUuid::WithoutBraces).toUtf8().constData());
    auto j = nlohmann::json::parse(text ? text : "null", nullptr, false);
    velmora_sim_free(text);
    return j;
}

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

// The pointer moves the session sent to the core (the messages of an empty
// type), as (x, y) of the peer's screen.
inline std::vector<QPoint> sentMoves(const QUuid &sid) {
    std::vector<QPoint> out;
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    for (const auto &args : loggedCalls("session_send_mouse")) {
        if (args.value("sessionId", "") != id) continue;
        auto m = nlohmann::json::parse(args.value("msg", "{}"), nullptr, false);
        if (!m.is_object() || m.value("type", "-") != "" || !m.contains("x")) continue;
        out.emplace_back(std::stoi(m["x"].get<std::string>()), std::stoi(m["y"].get<std::string>()));
    }
    return out;
}

// The tab of the key in a session window's tab bar.
inline TabWidget *tabOf(ConnectionTabPage *host, const QString &key) {
    if (!host) return nullptr;
    for (auto *t : host->tabBar()->findChildren<TabWidget *>())
        if (t->key() == key) return t;
    return nullptr;
}

// The entries of a tab menu, top to bottom.
inline QStringList menuTexts(QWidget *menu) {
    QStringList out;
    if (!menu) return out;
    for (auto *l : menu->findChildren<QLabel *>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

// The menu a right-button press on the tab of the key opens; none when none.
inline QWidget *rightClickTab(ConnectionTabPage *host, const QString &key) {
    TabWidget *t = tabOf(host, key);
    if (!t) return nullptr;
    QTest::mousePress(t, Qt::RightButton, {}, t->rect().center());
    settleFor(50);
    return host->tabBar()->rightMenu();
}

// Clicks the menu's entry of the text; false when it has none.
inline bool clickMenuEntry(QWidget *menu, const QString &text) {
    if (!menu) return false;
    for (auto *l : menu->findChildren<QLabel *>())
        if (l->text() == text) {
            QWidget *row = l->parentWidget();
            QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
            return true;
        }
    return false;
}

class RemoteWindowTest : public SubWindowTest {
protected:
    RemoteWindowTest() : SubWindowTest("rw") {}
    void addPeers() override {
        addSimPeer(simPeer(peerA_, {{"displays", {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}}}));
        addSimPeer(simPeer(peerB_));
    }
    bool sessionsClosed() override {
        return core().peerGetSessionsCount(a(), 0) == 0 && core().peerGetSessionsCount(b(), 0) == 0;
    }
    void TearDown() override {
        SubWindowTest::TearDown();
        if (editionChanged_) velmora_sim_set_core_config("{}");
    }

    // The edition that shows the core's connection errors as boxes; the
    // default outgoing-only one reconnects by itself instead.
    void boxEdition() {
        velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
        editionChanged_ = true;
    }

    // Asks the main window to open (or reuse) a remote desktop of the peer.
    int open(const QString &peer) {
        const int id = openedWindow(main_->multiWindowManager().openSession({.id = peer}));
        settleUntil([&] { return tabHost(id) != nullptr; });
        return id;
    }
    ConnectionTabPage *tabHost(int windowId) { return tabPageOf<DesktopRemoteScreen>(windowId); }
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
    bool editionChanged_ = false;
};

} // namespace velmora::testing
