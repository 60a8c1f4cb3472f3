// What the host's start-up and host channel need of the self-updater and of
// the relative mouse mode: the seams they are reached through, with the
// defaults of a build that has neither (no update pending, no mode).
#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <stdexcept>

class QWidget;

namespace velmora::host {

class HostMethodChannel;

// A refusal of the updater; description is what the user is shown.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const QString &description, int code = 1)
        : std::runtime_error(description.toStdString()), description(description), code(code) {}
    QString description;
    int code;
};

class TarrowUpdater {
public:
    virtual ~TarrowUpdater();

    // May an update check run or an update be installed now. Answers false
    // until start-up binds it to the core.
    std::function<bool()> canUpdate = [] { return false; };

    // Starts a user-started update check; throws UpdateError when it cannot.
    // Without update machinery every check is refused as unconfigured.
    virtual void check();
    // The update framework announced an installation that has not happened.
    virtual bool installationPending() const { return false; }
    // An update session of the framework is under way.
    virtual bool updateSessionInProgress() const { return false; }

    // The quit guard. Refuses while an installation is pending (or an update
    // session runs) and the core reports open sessions or transfers. The
    // refusal alert is shown once per quit attempt: the app repeats its quit
    // request every 30 ms, and each repeat must not open another alert. A
    // quit attempt is a run of requests less than quitAttemptGapMs apart.
    bool allowTermination();
    int quitAttemptGapMs = 1000;
    // Shows the refusal alert without blocking; replaceable for tests.
    std::function<void()> showRefusalAlert;
    // The alert of the current attempt, while it is open.
    QMessageBox *refusalAlert() const { return alert_; }

private:
    void openRefusalAlert();
    QElapsedTimer lastRefusal_;
    QPointer<QMessageBox> alert_;
};

// Relative (pointer-locked) mouse mode. At most one channel owns it.
class RelativeMouseService {
public:
    virtual ~RelativeMouseService();
    // Takes the mode for owner over window; false when it cannot.
    virtual bool enable(HostMethodChannel &owner, QWidget *window);
    virtual bool owns(const HostMethodChannel &channel) const;
    virtual void end();
    virtual bool isOn() const;
    // Lets the system pointer follow the mouse again after a warp.
    virtual void associateMouseAndCursor();
};

} // namespace velmora::host
