// The host's self-updater and quit guard, and the relative mouse seam. The
// updater refuses unless this is the signed release build, its update
// settings agree with each other and it runs from an installation it can
// update (see managed_install.h); then its machinery (update_engine.h) does
// the checking, downloading and unpacking, and the switch to the new
// revision happens once the quit guard lets the application end.
#pragma once

#include "update_engine.h"
#include "update_policy.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QWidget;

namespace velmora::host {

class HostMethodChannel;

class TarrowUpdater : public QObject, public UpdaterDelegate {
public:
    ~TarrowUpdater() override;

    // May an update check run or an update be installed now. Answers false
    // until start-up binds it to the core.
    std::function<bool()> canUpdate = [] { return false; };

    // The folder of the running executable and its information dictionary,
    // read anew on every check.
    QString bundleFolder;
    // Asks the application to quit through its delegate (the guard decides).
    std::function<void()> requestQuit;
    // The executable that unpacks archives; empty: the running one.
    QString unpacker;

    // Starts a user-started update check; throws UpdateError when it cannot.
    virtual void check();
    // An installation was announced and has not happened.
    virtual bool installationPending() const { return installationPending_; }
    // An update session of the machinery is under way.
    virtual bool updateSessionInProgress() const { return controller_ && controller_->sessionInProgress(); }
    UpdaterController *controller() const { return controller_.get(); }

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

    // The host's last step, after the event loop ended: with an installation
    // pending, switches to the new revision and starts it. A failure puts the
    // installation back, clears the flag and tells the user. Answers whether
    // the new revision was started.
    bool finishPendingInstallation();
    // Tells the user that finishing failed (a modal alert, the loop having
    // ended); replaceable for tests.
    std::function<void(const QString &)> showInstallFailure;

    // The machinery's questions.
    void mayPerformUpdateCheck(int kind) override;
    QSet<QString> allowedChannels() override { return {QStringLiteral("stable")}; }
    std::optional<QString> feedUrl() override;
    void shouldProceed(const TarrowUpdateItem &item) override;
    bool shouldDownloadReleaseNotes(const TarrowUpdateItem &) override { return false; }
    void willInstall(const TarrowUpdateItem &) override { installationPending_ = true; }
    void didAbort(const QString &) override { installationPending_ = false; }

private:
    // Refuses (UpdateError) unless the build may update itself here.
    void checkConfiguration() const;
    QVariantMap info() const;
    void openRefusalAlert();

    std::unique_ptr<UpdaterController> controller_;
    bool installationPending_ = false;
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
