// The application's delegate: launch bookkeeping, the quit decision and the
// re-open request.
#pragma once

#include <QObject>

#include <functional>

namespace velmora::host {

class TarrowUpdater;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { terminateNow, terminateCancel };

    AppDelegate(TarrowUpdater &updater, void (*openUntitledExport)(), QObject *parent = nullptr);

    bool launched() const { return launched_; }

    // Once the event loop runs: the application is launched and brought
    // to the front.
    void applicationDidFinishLaunching();
    TerminateReply applicationShouldTerminate();
    // Closing the last window never quits: the app decides when to quit.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // Answers true; the core hears of it only once launching has finished.
    bool applicationShouldOpenUntitledFile();

    // A quit request (the sender is the main window); quits when the quit
    // guard lets it. Answers whether the application quits.
    bool terminate(QObject *sender);
    // Ends the event loop; replaceable for tests.
    std::function<void()> quit;

signals:
    void terminationCancelled();

private:
    TarrowUpdater &updater_;
    void (*openUntitledExport_)();
    bool launched_ = false;
};

} // namespace velmora::host
