// What the session benchmarks share: the process set-up (offscreen
// platform, a private home, the stand-in core started), window instances
// bound to the core or a bare binding of it, simulated peers, session pages
// showing them, and letting the app's unawaited tasks finish.
#pragma once

#include "support/bench_main.h"
#include "support/event_pump.h"

#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace velmora {
class AppInstance;
class RemotePage;
class VelmoraImpl;
} // namespace velmora

namespace velmora::bench {

// Made first in a benchmark's main: the environment, the application
// object and the running core, for the life of the process.
class SessionBenchProcess {
public:
    SessionBenchProcess(int &argc, char **argv);
    ~SessionBenchProcess();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The main of a program whose cases call the core through bareCore(): the
// process, then a core binding of a window instance of its own that is never
// initialised (no window's event stream is open), then the benchmarks named
// on the command line, with the ratios of the pairs (measured, baseline).
int runWithBareCore(int &argc, char **argv, std::vector<std::pair<std::string, std::string>> ratios);

// The binding runWithBareCore made; only while its benchmarks run.
VelmoraImpl &bareCore();

// Runs the event loop until every unawaited task of the app has finished,
// so a case's next iteration starts with none of the last one's calls left.
void drainDetachedTasks();

// Tells the stand-in core of a simulated peer with displays side by side of
// the given size (several are all shown at once). wholePictureMoves: every
// frame changes the whole picture, as a video would, instead of a bar and a
// text panel.
void addSimulatedPeer(const std::string &id, int fps, int width = 1920, int height = 1080, int displays = 1,
                      bool wholePictureMoves = false);

// A Linux peer for file transfer whose disk is the folder sandbox.
void addSimulatedFilePeer(const std::string &id, const std::string &sandbox);

// The frames the stand-in core has produced for a session, all displays
// together: what the core offered, for comparing with what a view showed.
int simulatedFrames(const QString &sessionId);

// A remote-desktop window instance whose binding is initialised; it lives to
// the end of the process.
AppInstance &boundRemoteInstance();

// A main window instance with its binding and global bundle initialised; it
// lives to the end of the process.
AppInstance &boundMainInstance();

// A session page in a window of its own, showing the peer, counting the
// pictures it has shown.
class SessionView {
public:
    SessionView(AppInstance &app, const QString &peerId);
    ~SessionView();

    RemotePage *page() const { return page_; }
    int shown() const { return shown_; }
    // Pumps until the page has shown at least n pictures; false after timeoutMs.
    bool waitForPictures(int n, int timeoutMs);

private:
    std::unique_ptr<QWidget> window_;
    RemotePage *page_ = nullptr;
    int shown_ = 0;
};

} // namespace velmora::bench
