/*
 * Takes a release page's address through download, unpacking and the install prompt, with a
 * progress dialog in between. handleUpdate() asks the core for the file name and builds the
 * dialog; the UpdateProgress inside it sends the download command, receives a downloader id by
 * event and then polls the core with that id. A complete download triggers the unpack command,
 * whose event leads to the install prompt or the error dialog. The dialog's Cancel button and the
 * view share two small boxes, one for the id and one for the function that stops the poll, while
 * UpdateRun holds what successive views have in common.
 */
#include "desktop/widgets/update_progress.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora {

namespace {

const QString kDownloadEvent = QStringLiteral("download-new-version");
const QString kExtractEvent = QStringLiteral("extract-update-dmg");
const QString kDownloaderGone = QStringLiteral("error:Downloader not found");
constexpr int kPollMs = 300;
// Ten polls of 300 ms make Cancel wait about three seconds at most, plus the time the core's
// answers take.
constexpr int kCancelPolls = 10;

// The event handlers do their work synchronously but have to return a task; this one is finished
// as soon as it is awaited.
QCoro::Task<void> handled() { co_return; }

// Keeps the window's update state alive for as long as a view or a Cancel
// still uses it, also while the window ends.
struct UpdateRunHolder {
    std::shared_ptr<UpdateRun> run = std::make_shared<UpdateRun>();
};

// Returns a share of the ownership, not a reference, so a view or a running Cancel can go on using
// the state after the registry has let go of it.
std::shared_ptr<UpdateRun> sharedUpdateRun(AppInstance &app) {
    auto *holder = app.registry().find<UpdateRunHolder>();
    if (!holder) holder = app.registry().put(std::make_shared<UpdateRunHolder>());
    return holder->run;
}

QString globalSessionId(AppInstance &app) { return app.globalFFI().sessionId().toString(QUuid::WithoutBraces); }

QString appName(PlatformFFI *ffi) {
    return ffi && ffi->isBound() ? ffi->ffiBind().mainGetAppNameSync() : QStringLiteral("Velmora");
}

// Sends a command without waiting for its result. An unbound or destroyed bridge drops it
// silently, so callers need no check of their own.
void sendCommon(QPointer<PlatformFFI> ffi, const QString &key, const QString &value) {
    if (!ffi || !ffi->isBound()) return;
    runDetached(ffi->ffiBind().mainSetCommon(key, value), key + QStringLiteral(": "));
}

// A value's text: a text as it is, anything else as JSON.
QString textForm(const nlohmann::json &value) {
    // The dump is compact, and the replace handler swaps invalid UTF-8 for a replacement character
    // where the default handler would throw.
    return value.is_string()
               ? QString::fromStdString(value.get<std::string>())
               : QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Cancel stops the poll first, then asks the core to stop and waits until it
// no longer knows the downloader (at most ten polls), then closes.
QCoro::Task<void> cancelDownload(QPointer<PlatformFFI> ffi, std::shared_ptr<UiClock> clock, QString id,
                                 std::function<void()> closeDialog) {
    if (ffi && ffi->isBound()) {
        co_await ffi->ffiBind().mainSetCommon(QStringLiteral("cancel-downloader"), id);
        for (int i = 0; i < kCancelPolls; ++i) {
            co_await delayOn(*clock, kPollMs);
            // The bridge can go away during any of the awaits, so it is checked again before each
            // use. Leaving the loop still reaches closeDialog() below.
            if (!ffi || !ffi->isBound()) break;
            const QString answer = co_await ffi->ffiBind().mainGetCommon(QStringLiteral("download-data-") + id);
            if (answer == kDownloaderGone) break;
        }
    }
    closeDialog();
}

// The error dialog of a failed download or unpack. The core's error text
// goes to the log only; the user is offered the release page, and a new try
// unless the unpack failed (the same file would fail again).
void showUpdateError(AppInstance &app, const QString &releasePageUrl, const QString &error, bool isExtractDmg) {
    qDebug().noquote() << (isExtractDmg ? QStringLiteral("Extract") : QStringLiteral("Download")) +
                              QStringLiteral(" new version error: ") + error;
    OverlayDialogManager &dialogs = globalDialogManager(app);
    // Takes the progress dialog down first, so that the error does not appear on top of it.
    dialogs.dismissAll();
    const UiServices services = dialogs.services();
    const QString type = QStringLiteral("custom-nocancel-nook-hasclose");
    // The buttons are pressed long after this function has returned. Guarded pointers turn a press
    // into nothing when the window or its dialog manager is gone.
    QPointer<AppInstance> window(&app);
    QPointer<OverlayDialogManager> manager(&dialogs);
    auto closeAll = [manager] {
        if (manager) manager->dismissAll();
    };
    auto builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
        CustomAlertDialog::Options o;
        o.content =
            msgboxContent(services, type, QStringLiteral("Error"), QStringLiteral("download-new-version-failed-tip"));
        o.content->setObjectName(QStringLiteral("msgboxContent"));
        o.content->setProperty("selectable", true);
        o.maxContentWidth = 500;
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        o.actions.push_back(dialogButton(
            services, QStringLiteral("Download"),
            [services, releasePageUrl, closeAll] {
                openHttpUrl(services, releasePageUrl);
                closeAll();
            },
            outlined));
        if (!isExtractDmg)
            o.actions.push_back(dialogButton(
                services, QStringLiteral("Retry"),
                [window, releasePageUrl, closeAll] {
                    // The error dialog closes before the new run opens its own. handleUpdate()
                    // starts from the release page again, so the core is asked afresh for the file
                    // name.
                    closeAll();
                    if (window) handleUpdate(*window, releasePageUrl);
                },
                outlined));
        o.actions.push_back(dialogButton(services, QStringLiteral("Close"), closeAll));
        o.onCancel = closeAll;
        return new CustomAlertDialog(std::move(o));
    };
    OverlayDialogManager::ShowOptions show;
    show.tag = type + QStringLiteral("-Error-Error");
    runDetached(dialogs.show<bool>(builder, show), QStringLiteral("update error dialog: "));
}

} // namespace

// The reference stays valid as long as the registry keeps the holder; code that may outlast it
// takes sharedUpdateRun() instead.
UpdateRun &updateRun(AppInstance &app) { return *sharedUpdateRun(app); }

QString updateDownloadBase(const QString &releasePageUrl) {
    // Only the path's segments change: the authority ends at the first "/"
    // after "://", the path at "?" or "#".
    const qsizetype scheme = releasePageUrl.indexOf(QLatin1String("://"));
    // Skipping the three characters of "://" keeps its own slashes from being taken for the start
    // of the path. Without a scheme the first "/" of the whole text counts.
    const qsizetype pathStart = releasePageUrl.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    if (pathStart < 0) return releasePageUrl;
    qsizetype pathEnd = releasePageUrl.size();
    // Takes the earlier of the two marks, whichever order they come in, so a "tag" in the query or
    // fragment is left alone.
    for (QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = releasePageUrl.indexOf(stop, pathStart);
        if (at >= 0 && at < pathEnd) pathEnd = at;
    }
    // "/r/tag/1.2" splits into an empty text, "r", "tag" and "1.2", and joins again as
    // "/r/download/1.2"; the empty first segment brings the leading slash back.
    QStringList segments = releasePageUrl.mid(pathStart, pathEnd - pathStart).split(QLatin1Char('/'));
    for (QString &segment : segments)
        if (segment == QLatin1String("tag")) segment = QStringLiteral("download");
    return releasePageUrl.left(pathStart) + segments.join(QLatin1Char('/')) + releasePageUrl.mid(pathEnd);
}

void handleUpdate(AppInstance &app, const QString &releasePageUrl) {
    std::shared_ptr<UpdateRun> run = sharedUpdateRun(app);
    // The flag is shared by all runs of the window. Left true by an earlier one, it would give the
    // new dialog the unpacking title and no Cancel button.
    run->isExtracting.set(false);
    const QString downloadBase = updateDownloadBase(releasePageUrl);
    // The last segment names the release: "/r/download/1.2" gives "1.2".
    const QString releaseName = downloadBase.mid(downloadBase.lastIndexOf(QLatin1Char('/')) + 1);
    if (!app.platformFFI().isBound()) return;
    QPointer<PlatformFFI> ffi(&app.platformFFI());
    const QString answer = ffi->ffiBind().mainGetCommonSync(QStringLiteral("download-file-") + releaseName);
    OverlayDialogManager &dialogs = globalDialogManager(app);
    // An answer is either a file name or "error:" with a reason. The reason is shown without its
    // six-character prefix, and no progress dialog opens.
    if (answer.startsWith(QLatin1String("error:"))) {
        msgBox(globalSessionId(app), QStringLiteral("custom-nocancel-nook-hasclose"), QStringLiteral("Error"),
               answer.mid(6), releasePageUrl, dialogs);
        return;
    }
    const QString downloadUrl = downloadBase + QLatin1Char('/') + answer;
    // The view writes the downloader id here once the core reports it, and Cancel reads it at the
    // moment of the click.
    auto downloaderId = std::make_shared<SimpleWrapper<QString>>();
    // Starts as a function that does nothing, so it can be called even if no view has put its own
    // in.
    auto cancelHook =
        std::make_shared<SimpleWrapper<std::function<void()>>>(SimpleWrapper<std::function<void()>>{[] {}});
    dialogs.dismissAll();

    const UiServices services = dialogs.services();
    const QString name = appName(ffi);
    QPointer<AppInstance> window(&app);
    // Captures by value: the dialog and its buttons live on after handleUpdate() has returned, and
    // the shared pointers keep both boxes and the run alive for them.
    auto builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto titleKey = [name](bool extracting) {
            return extracting ? QStringLiteral("Preparing for installation ...")
                              : QStringLiteral("Downloading {") + name + QStringLiteral("}");
        };
        QLabel *title = CustomAlertDialog::titleLabel(services, titleKey(run->isExtracting.value()));
        title->setObjectName(QStringLiteral("updateProgressTitle"));
        run->isExtracting.subscribe(
            title, [title, services, titleKey](bool extracting) { title->setText(services.tr(titleKey(extracting))); });
        CustomAlertDialog::Options o;
        o.title = title;
        // If the window has gone by the time the dialog is built, an empty widget stands in, so
        // the dialog still has a content.
        o.content =
            window ? new UpdateProgress(*window, releasePageUrl, downloadUrl, downloaderId, cancelHook) : new QWidget;
        o.maxContentWidth = 500;
        if (!run->isExtracting.value()) {
            DialogButtonOptions outlined;
            outlined.isOutline = true;
            // The click handler needs the button that dialogButton() has yet to return. It
            // captures this shared box, which is filled right after the call.
            auto button = std::make_shared<QPointer<QPushButton>>();
            auto *cancel = dialogButton(
                services, QStringLiteral("Cancel"),
                [=] {
                    if (*button) (*button)->setEnabled(false); // one cancel at a time
                    // The poll has to stop before the core drops the downloader; otherwise its
                    // next answer would begin with "error:" and open the error dialog on a
                    // download the user cancelled.
                    cancelHook->value();
                    runDetached(cancelDownload(ffi, run->clock, downloaderId->value, [close] { close(std::nullopt); }),
                                QStringLiteral("cancel the download: "));
                },
                outlined);
            *button = cancel;
            cancel->setObjectName(QStringLiteral("updateCancel"));
            o.actions.push_back(cancel);
        }
        return new CustomAlertDialog(std::move(o));
    };
    runDetached(dialogs.show<bool>(builder), QStringLiteral("update progress dialog: "));
}

UpdateProgressBar::UpdateProgressBar(std::shared_ptr<UiClock> clock, QWidget *parent)
    : QWidget(parent), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("updateProgressBar"));
    setFixedHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_ = clock_->createTimer(false);
    animation_->onTimeout = [this] {
        // A hundred steps of 20 ms each take the stripe across in about two seconds.
        phase_ = (phase_ + 1) % 100;
        update();
    };
}

UpdateProgressBar::~UpdateProgressBar() = default;

void UpdateProgressBar::setValue(std::optional<double> value) {
    if (value) value = std::clamp(*value, 0.0, 1.0);
    value_ = value;
    // A timer that already runs is left alone, so repeated calls without a value do not disturb
    // the stripe. A known share stops it, as the bar then changes only with setValue().
    if (!value_ && !animation_->isActive()) animation_->start(20);
    else if (value_) animation_->stop();
    update();
}

void UpdateProgressBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    QPainterPath clip;
    clip.addRoundedRect(track, 5, 5);
    // The clip gives the track, the filled share and the stripe the same rounded corners, though
    // each is drawn as a plain rectangle.
    p.setClipPath(clip);
    p.fillRect(track, QColor(0xE0, 0xE0, 0xE0));
    const QColor blue(0x21, 0x96, 0xF3);
    if (value_) {
        p.fillRect(QRectF(0, 0, track.width() * *value_, track.height()), blue);
        return;
    }
    // A stripe a third of the track wide runs across it and comes in again.
    const double stripe = track.width() / 3;
    // On a track 300 wide the stripe is 100 wide: step 0 puts it at -100, just out of sight, step
    // 50 at 100 and step 99 at 296, almost out on the right.
    const double left = (track.width() + stripe) * phase_ / 100.0 - stripe;
    p.fillRect(QRectF(left, 0, stripe, track.height()), blue);
}

UpdateProgress::UpdateProgress(AppInstance &app, QString releasePageUrl, QString downloadUrl,
                               std::shared_ptr<SimpleWrapper<QString>> downloaderId,
                               std::shared_ptr<SimpleWrapper<std::function<void()>>> cancelHook, QWidget *parent)
    : QWidget(parent), app_(app), ffi_(&app.platformFFI()), releasePageUrl_(std::move(releasePageUrl)),
      downloadUrl_(std::move(downloadUrl)), downloaderId_(std::move(downloaderId)), cancelHook_(std::move(cancelHook)),
      run_(sharedUpdateRun(app)) {
    setObjectName(QStringLiteral("updateProgress"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    bar_ = new UpdateProgressBar(run_->clock, this);
    column->addWidget(bar_);
    redraw();
    run_->isExtracting.subscribe(this, [this](bool) { redraw(); });

    QPointer<UpdateProgress> self(this);
    // Cancel can be pressed while the view is being taken down, so the hook holds a guarded
    // pointer.
    cancelHook_->value = [self] {
        if (self) self->cancelQueryTimer();
    };
    // Ids start at 1, which leaves 0 free to mean that no view owns the handlers. Each view
    // registers under the same tags, so the newest id marks the one entitled to remove them.
    viewId_ = ++run_->views;
    run_->handlerOwner = viewId_;
    ffi_->registerEventHandler(
        kDownloadEvent, kDownloadEvent,
        [self](const EventMap &e) {
            if (self) self->handleDownloadNewVersion(e);
            return handled();
        },
        true);
    // Sent after its handler is registered, so that the event carrying the downloader id cannot be
    // missed. The unpack handler may follow later, as that command goes out only from a poll.
    sendCommon(ffi_, kDownloadEvent, downloadUrl_);
    ffi_->registerEventHandler(
        kExtractEvent, kExtractEvent,
        [self](const EventMap &e) {
            if (self) self->handleExtractUpdateDmg(e);
            return handled();
        },
        true);
}

UpdateProgress::~UpdateProgress() {
    cancelQueryTimer();
    // A Retry's new view may hold the tags by now: they are its to give up.
    if (ffi_ && run_->handlerOwner == viewId_) {
        ffi_->unregisterEventHandler(kDownloadEvent, kDownloadEvent);
        ffi_->unregisterEventHandler(kExtractEvent, kExtractEvent);
        run_->handlerOwner = 0;
    }
}

void UpdateProgress::cancelQueryTimer() {
    // There is no timer until the first event with an id. It is stopped, not destroyed, since this
    // is also reached from within its own timeout.
    if (timer_) timer_->stop();
}

// An event with an id means the download has begun and starts the poll. One without ends the run
// with its "error" field or, lacking that, the whole event as JSON.
void UpdateProgress::handleDownloadNewVersion(const EventMap &event) {
    if (event.contains("id")) {
        downloaderId_->value = textForm(event["id"]);
        if (!timer_) {
            timer_ = run_->clock->createTimer(false);
            timer_->onTimeout = [this] { updateDownloadData(); };
        }
        timer_->start(kPollMs);
        return;
    }
    onError(event.contains("error") ? textForm(event["error"]) : textForm(event));
}

// One poll step: reads the core's answer, takes over the sizes, then ends in an error, moves on to
// unpacking or just redraws the bar. An answer beginning with "error:" ends the run at once, while
// an unreadable one is tolerated a few times.
void UpdateProgress::updateDownloadData() {
    if (!ffi_ || !ffi_->isBound()) {
        cancelQueryTimer();
        return;
    }
    const QString id = downloaderId_->value;
    const QString answer = ffi_->ffiBind().mainGetCommonSync(QStringLiteral("download-data-") + id);
    QString error;
    if (answer.startsWith(QLatin1String("error:"))) {
        error = answer.mid(6);
    } else {
        // The answer is taken whole or not at all.
        std::optional<qint64> total = totalSize_;
        // The fields are read into copies, so a bad one found late leaves both members as the last
        // good answer set them.
        qint64 downloaded = downloadedSize_;
        QString failure;
        // With exceptions turned off, text that is not JSON gives a discarded value, which is no
        // object and so lands in the same failure.
        const auto j = nlohmann::json::parse(answer.toStdString(), nullptr, false);
        if (!j.is_object()) failure = QStringLiteral("the answer is no JSON object");
        else {
            for (const auto &[key, value] : j.items()) {
                if (key == "total_size" || key == "downloaded_size") {
                    // A null size, such as a total not known yet, keeps the earlier value and is
                    // no failure.
                    if (value.is_null()) continue;
                    if (!value.is_number_integer()) {
                        failure = QString::fromStdString(key) + QStringLiteral(" is not a whole number");
                        break;
                    }
                    if (key == "total_size") total = value.get<qint64>();
                    else downloaded = value.get<qint64>();
                } else if (key == "error" && !value.is_null()) {
                    error = textForm(value);
                }
            }
        }
        if (!failure.isEmpty()) {
            // An error text read from the same answer before the bad field is dropped too, since
            // the answer as a whole does not count.
            error.clear();
            ++getDataFailedCount_;
            qDebug().noquote() << QStringLiteral("Failed to get download data ") + downloadUrl_ +
                                      QStringLiteral(", error ") + failure;
            // The first three failures are only logged, and the step goes on with the old sizes;
            // the fourth ends the run.
            if (getDataFailedCount_ > 3) error = failure;
        } else {
            totalSize_ = total;
            downloadedSize_ = downloaded;
        }
    }
    if (!error.isEmpty()) {
        onError(error);
        return;
    }
    // Without a total the download does not count as complete, however much has arrived. A total
    // of 0 passes this test at once and is turned into an error below.
    if (totalSize_ && downloadedSize_ >= *totalSize_) {
        // Stopped before the downloader is removed, as a later poll would ask for an id the core
        // no longer knows.
        cancelQueryTimer();
        sendCommon(ffi_, QStringLiteral("remove-downloader"), id);
        if (*totalSize_ != 0) {
            // Draws the full bar from the final sizes; setting isExtracting below then redraws it
            // as a moving stripe through the subscription.
            redraw();
            sendCommon(ffi_, kExtractEvent, downloadUrl_);
            run_->isExtracting.set(true);
        } else {
            onError(QStringLiteral("The download file size is 0."));
        }
        return;
    }
    redraw();
}

// Unpacking comes first because it has no measurable share. An unknown total shows an empty bar
// and a total of 0 a full one, which also avoids dividing by zero; 50 of 200 gives 0.25.
void UpdateProgress::redraw() {
    if (run_->isExtracting.value()) bar_->setValue(std::nullopt);
    else if (!totalSize_) bar_->setValue(0.0);
    else if (*totalSize_ == 0) bar_->setValue(1.0);
    else bar_->setValue(double(downloadedSize_) / double(*totalSize_));
}

void UpdateProgress::handleExtractUpdateDmg(const EventMap &event) {
    // Cleared whatever the outcome, which puts the title and the bar back before the next dialog
    // opens.
    run_->isExtracting.set(false);
    // A missing, null or empty "err" means the unpack succeeded.
    const QString err = event.contains("err") && !event["err"].is_null() ? textForm(event["err"]) : QString();
    if (!err.isEmpty()) onError(err, true);
    else updateMsgBox();
}

void UpdateProgress::updateMsgBox() {
    const QString name = appName(ffi_);
    MsgBoxOptions options;
    // Captures copies of the bridge pointer and the address instead of this, so that OK still
    // works when the progress view is gone.
    options.onSubmit = [ffi = ffi_, url = downloadUrl_] {
        qDebug().noquote() << QStringLiteral("Downloaded, update to new version now");
        sendCommon(ffi, QStringLiteral("update-me"), url);
    };
    // No submit timeout: installing replaces the program, so only the user's
    // OK starts it.
    msgBox(globalSessionId(app_), QStringLiteral("custom-nocancel"),
           QStringLiteral("{") + name + QStringLiteral("} Update"),
           QStringLiteral("{") + name + QStringLiteral("}-to-update-tip"), QString(), globalDialogManager(app_),
           options);
}

void UpdateProgress::onError(const QString &error, bool isExtractDmg) {
    // The poll is stopped first, so that no further answer can raise a second error dialog.
    cancelQueryTimer();
    showUpdateError(app_, releasePageUrl_, error, isExtractDmg);
}

} // namespace velmora
