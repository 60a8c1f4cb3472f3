// The in-app update of a newer release the core found: the core downloads
// the release's file for this machine, unpacks it and installs it; the app
// drives those steps through the core's general commands and shows them in a
// progress dialog, then asks the user before the install replaces the program.
#pragma once

#include "common/small_functions.h"
#include "models/event_fields.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class PlatformFFI;

// What the window's update runs share: whether the core is unpacking (the
// dialog's title follows it), which progress view owns the two event
// handlers, and the clock the poll runs on.
struct UpdateRun {
    Rx<bool> isExtracting{false};
    int handlerOwner = 0; // the progress view that registered last
    int views = 0;        // progress views made so far
    std::shared_ptr<UiClock> clock = makeQtUiClock();
};

// The window's update state, made on first use.
UpdateRun &updateRun(AppInstance &app);

// The address the release's files lie under: each path segment "tag" of the
// release page's address becomes "download" (a host or a longer segment that
// merely holds "tag" stays as it is).
QString updateDownloadBase(const QString &releasePageUrl);

// Asks the core which file of the release fits this machine and shows the
// progress dialog that downloads, unpacks and installs it; returns at once.
void handleUpdate(AppInstance &app, const QString &releasePageUrl);

// A bar 20 high on a light grey track: the share done, or a moving stripe
// while the length of the work is unknown.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    UpdateProgressBar(std::shared_ptr<UiClock> clock, QWidget *parent = nullptr);
    ~UpdateProgressBar() override;
    // 0 to 1; none: indeterminate (animated).
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    QSize sizeHint() const override { return {440, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> animation_;
    std::optional<double> value_ = 0.0;
    int phase_ = 0; // the stripe's step, 0–99
};

// The progress view inside the update dialog: starts the download, polls
// it, asks for the unpack and ends in the install prompt or the error dialog.
class UpdateProgress : public QWidget {
    Q_OBJECT
public:
    UpdateProgress(AppInstance &app, QString releasePageUrl, QString downloadUrl,
                   std::shared_ptr<SimpleWrapper<QString>> downloaderId,
                   std::shared_ptr<SimpleWrapper<std::function<void()>>> cancelHook, QWidget *parent = nullptr);
    // Stops the poll and gives the event handlers up (unless a newer view
    // took them).
    ~UpdateProgress() override;

    void handleDownloadNewVersion(const EventMap &event);
    void handleExtractUpdateDmg(const EventMap &event);
    void cancelQueryTimer();

    UpdateProgressBar *bar() const { return bar_; }
    std::optional<qint64> totalSize() const { return totalSize_; }
    qint64 downloadedSize() const { return downloadedSize_; }
    bool polling() const { return timer_ && timer_->isActive(); }
    QString downloaderId() const { return downloaderId_->value; }

private:
    void updateDownloadData();
    void updateMsgBox();
    void onError(const QString &error, bool isExtractDmg = false);
    void redraw();

    AppInstance &app_;
    QPointer<PlatformFFI> ffi_;
    QString releasePageUrl_;
    QString downloadUrl_;
    std::shared_ptr<SimpleWrapper<QString>> downloaderId_;
    std::shared_ptr<SimpleWrapper<std::function<void()>>> cancelHook_;
    std::shared_ptr<UpdateRun> run_;
    int viewId_ = 0;

    std::optional<qint64> totalSize_;
    qint64 downloadedSize_ = 0;
    int getDataFailedCount_ = 0; // never reset: counts over the dialog's life
    std::unique_ptr<UiTimer> timer_;
    UpdateProgressBar *bar_ = nullptr;
};

} // namespace velmora
