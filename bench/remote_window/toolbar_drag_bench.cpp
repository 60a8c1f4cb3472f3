// The session picture at 60 frames per second while the toolbar's grip is
// dragged across the page at 200 pointer moves per second, against the same
// session with the toolbar at rest, in the same run: the share of the
// frames the core offered that the view showed (a drag that costs the GUI
// thread too much shows as a lower share).
#include "desktop/remote/remote_page.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "platform/app_instance.h"
#include "support/session_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using velmora::RemoteToolbar;

void sendMouse(QWidget *w, QEvent::Type type, QPoint local) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void run(benchmark::State &state, bool drag) {
    static int round = 0;
    const std::string peer = "bench-tb-" + std::to_string(++round);
    velmora::bench::addSimulatedPeer(peer, 60);
    velmora::AppInstance &app = velmora::bench::boundRemoteInstance();
    velmora::bench::SessionView view(app, QString::fromStdString(peer));
    view.waitForPictures(5, 5000);
    velmora::RemotePage *page = view.page();
    velmora::RemoteToolbarConfig config;
    config.id = page->id();
    config.ffi = &page->ffi();
    config.state = std::make_shared<velmora::ToolbarState>(app.core());
    auto *toolbar = new RemoteToolbar(app, std::move(config), page->viewArea());
    toolbar->show();
    velmora::bench::pumpUntil([&] { return toolbar->ready() && toolbar->handle(); }, 5000);
    if (!toolbar->handle()) {
        state.SkipWithError("the toolbar did not show");
        return;
    }
    const QString sid = page->sessionId().toString(QUuid::WithoutBraces);

    for (auto _ : state) {
        const int shown0 = view.shown(), core0 = velmora::bench::simulatedFrames(sid);
        QElapsedTimer wall;
        wall.start();
        QWidget *grip = toolbar->handle()->grip();
        const QPoint start = grip->rect().center();
        if (drag) sendMouse(grip, QEvent::MouseButtonPress, start);
        int moves = 0;
        while (wall.elapsed() < 3000) {
            if (drag && wall.elapsed() >= moves * 5) {
                // Back and forth along the top edge, one move every 5 ms.
                const int dx = int(300 * std::sin(moves / 40.0));
                sendMouse(grip, QEvent::MouseMove, start + QPoint(dx, 0));
                ++moves;
            }
            velmora::bench::pump(1);
        }
        if (drag) sendMouse(grip, QEvent::MouseButtonRelease, start);
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        const int offered = velmora::bench::simulatedFrames(sid) - core0;
        state.counters["moves_per_s"] = moves / seconds;
        state.counters["view_fps"] = (view.shown() - shown0) / seconds;
        state.counters["core_fps"] = offered / seconds;
        state.counters["ratio_shown_to_offered"] = offered > 0 ? double(view.shown() - shown0) / offered : 0.0;
    }
    delete toolbar;
}

void BM_PictureWithToolbarAtRest(benchmark::State &state) { run(state, false); }
void BM_PictureWhileGripDragged(benchmark::State &state) { run(state, true); }

} // namespace

BENCHMARK(BM_PictureWithToolbarAtRest)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureWhileGripDragged)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
