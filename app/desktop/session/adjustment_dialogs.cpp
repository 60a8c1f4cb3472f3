/*
 * Shows three dialogs whose values reach the core through coroutines, while the user may close the
 * dialog or the session in the meantime. Quality and frame rate changes pass through one queue
 * shared by the editor's callbacks and the Close button, so the core gets them one after another.
 * A trackpad speed is checked, saved and reloaded before its dialog closes; a failed save leaves
 * the dialog open for another try. Rename hands the new name to a callback and closes at once. The
 * session is held through weak pointers that are tested again after a wait.
 */
#include "desktop/session/adjustment_dialogs.h"

#include "common/shared_state.h"
#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/slider_editors.h"
#include "common/widgets/svg_icon.h"
#include "common/widgets/toast.h"
#include "desktop/session_notices.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <deque>
#include <memory>

namespace velmora {

namespace {

const QByteArray kCloseIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M6 6l12 12M18 6L6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round" fill="none"/></svg>)";
const QByteArray kTickIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M5 12.5l4.5 4.5L19 7.5" stroke="currentColor" stroke-width="2" stroke-linecap="round"
 stroke-linejoin="round" fill="none"/></svg>)";
const QByteArray kEditIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M4 20h4L19 9l-4-4L4 16v4zM14 6l4 4" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"
 fill="none"/></svg>)";

const QColor kRedToast{0xFF, 0x33, 0x33};

DialogButtonOptions cancelLook() {
    DialogButtonOptions o;
    o.icon = svgIcon(kCloseIcon, QColor(0xFF707070));
    o.isOutline = true;
    return o;
}
DialogButtonOptions okLook() {
    DialogButtonOptions o;
    o.icon = svgIcon(kTickIcon, Qt::white);
    return o;
}

// ---------------------------------------------------------------- image quality

// What one open image-quality dialog keeps; it outlives the dialog while its
// last values are still on their way to the core.
class CustomValues : public std::enable_shared_from_this<CustomValues> {
public:
    CustomValues(FFI &ffi, QUuid sessionId, double initQuality, double initFps, bool hideFps)
        : bundle_(&ffi), sessionId_(sessionId), initQuality_(initQuality), initFps_(initFps), hideFps_(hideFps) {}

    // Sends what is given, then each value never sent yet with its starting
    // value, so the peer hears both at least once.
    void set(std::optional<double> quality, std::optional<double> fps) {
        auto shown = [](std::optional<double> v) { return v ? QString::number(*v) : QStringLiteral("null"); };
        qDebug().noquote() << QStringLiteral("setCustomValues quality:") + shown(quality) + QStringLiteral(", fps:") +
                                  shown(fps);
        if (quality) sendQuality(*quality);
        if (fps) sendFps(*fps);
        // With starting values 50 and 30, a first quality change to 80 queues 80 and then the
        // frame rate 30, as no frame rate has been queued yet. A later set() with two empty values
        // then adds nothing. Close relies on this to send just what is still owed.
        if (!qualitySent_) sendQuality(initQuality_);
        if (!hideFps_ && !fpsSent_) sendFps(initFps_);
    }

private:
    void sendQuality(double quality) {
        // Marked when queued, not when the core has answered, so a second set() during a slow send
        // does not queue the starting value again.
        qualitySent_ = true;
        // The cast drops the fraction: 79.9 is sent as 79.
        enqueue(true, int32_t(quality));
    }
    void sendFps(double fps) {
        fpsSent_ = true;
        enqueue(false, int32_t(fps));
    }

    // One waiting core call: quality true sets the image quality, false the frame rate.
    struct Send {
        bool quality;
        int32_t value;
    };
    // Each send waits for the one before it, also across calls of set().
    void enqueue(bool quality, int32_t value) {
        queue_.push_back({quality, value});
        // The entry is already in the queue here, so a running drain() finds it in its loop and a
        // new one starts just when none runs. shared_from_this() needs an object owned by a
        // shared_ptr, so create this class with make_shared.
        if (!draining_) runDetached(drain(shared_from_this()), QStringLiteral("Failed to set custom image quality: "));
    }
    // Static, with the owner as a parameter: the coroutine frame then holds a shared_ptr, and the
    // object lives until the queue is done even when the dialog's lambdas are gone. A member
    // coroutine would hold a bare this.
    static QCoro::Task<void> drain(std::shared_ptr<CustomValues> self) {
        // Set before the first wait, so an enqueue() during a send feeds this loop instead of
        // starting a second one that could overtake it.
        self->draining_ = true;
        while (!self->queue_.empty()) {
            // Copied and taken off before the wait, so what enqueue() does to the queue meanwhile
            // cannot touch the value being sent.
            const Send next = self->queue_.front();
            self->queue_.pop_front();
            if (!self->bundle_) break; // the session is gone: nobody to tell
            VelmoraImpl &core = self->bundle_->instance().core();
            // The catch sits inside the loop: a failed send is logged and the values queued behind
            // it still go out.
            try {
                if (next.quality) {
                    auto sent = core.sessionSetCustomImageQuality(self->sessionId_, next.value);
                    co_await sent;
                } else {
                    auto sent = core.sessionSetCustomFps(self->sessionId_, next.value);
                    co_await sent;
                }
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Failed to set custom image quality: ") +
                                          QString::fromUtf8(e.what());
            }
        }
        // Drops what a break left behind; the flag goes back so that a later enqueue() can start a
        // fresh run.
        self->queue_.clear();
        self->draining_ = false;
    }

    // Turns null when the session object is destroyed, so waiting values do not keep a session
    // alive.
    QPointer<FFI> bundle_;
    QUuid sessionId_;
    double initQuality_, initFps_;
    bool hideFps_;
    // Tell set() whether a starting value is still owed.
    bool qualitySent_ = false, fpsSent_ = false;
    std::deque<Send> queue_;
    bool draining_ = false;
};

// A relayed connection through the public server cannot carry the extra
// settings; an unknown connection counts as relayed.
bool countsAsDirect(FFI &ffi, const QString &peerId) {
    RegistryTags tags(ffi.instance().registry());
    const ConnectionType *type = tags.lookup<ConnectionType>(ConnectionTypeState::tag(peerId));
    return type && type->direct().isEmpty();
}

// ---------------------------------------------------------------- trackpad speed

std::optional<int> validateTrackpadSpeed(const QString &text) {
    const std::optional<int> speed = wholeNumberOf(text);
    // Both limits are allowed values. Unreadable text and a number out of range give the same
    // empty result, which submitTrackpadSpeed() answers with the range.
    if (!speed || *speed < kMinTrackpadSpeed || *speed > kMaxTrackpadSpeed) return std::nullopt;
    return speed;
}

// Only a changed speed reaches the core; the input model then reads it back.
QCoro::Task<void> saveTrackpadSpeed(QPointer<FFI> bundle, int initialSpeed, QUuid sessionId, int speed) {
    // Returning here is no error: the caller closes the dialog just as after a real save. A
    // failing save throws instead, which skips the reload and reaches the caller's catch.
    if (speed == initialSpeed || !bundle) co_return;
    auto sent = bundle->instance().core().sessionSetTrackpadSpeed(sessionId, speed);
    co_await sent;
    // The session may have closed during the save, and its input model with it.
    if (!bundle) co_return;
    // Must follow the finished save; started earlier, it could read back the old speed.
    auto reload = bundle->inputModel().updateTrackpadSpeed();
    co_await reload;
}

void showTrackpadSpeedSaveError(QWidget *context, const UiServices &services, const QString &error) {
    // No stack trace is kept for a C++ exception; the error says what failed.
    qDebug().noquote() << QStringLiteral("Failed to save trackpad speed: ") + error;
    showToast(context, services, services.tr(QStringLiteral("Failed")), {0.0, 0.8}, kRedToast);
}

// Shared by the dialog's callbacks and the running save, so the busy flag and the typed text stay
// valid for whichever of them ends last.
struct TrackpadSpeedState {
    QPointer<FFI> bundle;
    QUuid sessionId;
    int initialSpeed = 100;
    // Handed to the editor; submitting reads lastText, not this value.
    std::shared_ptr<SimpleWrapper<int>> speed;
    // The text of the last edit or submit. The OK button has no text of its own and submits this.
    QString lastText;
    bool inProgress = false;
    std::vector<QPointer<QWidget>> buttons; // disabled while in progress

    void setInProgress(bool on) {
        inProgress = on;
        for (const auto &b : buttons)
            if (b) b->setEnabled(!on);
    }
};

std::vector<QWidget *> trackpadSpeedDialogActions(const UiServices &services, std::function<void()> close,
                                                  TrackpadSpeedState &state, std::function<void()> submit) {
    auto *cancel = dialogButton(services, QStringLiteral("Cancel"), std::move(close), cancelLook());
    cancel->setObjectName(QStringLiteral("trackpadSpeedCancel"));
    auto *ok = dialogButton(services, QStringLiteral("OK"), std::move(submit), okLook());
    ok->setObjectName(QStringLiteral("trackpadSpeedOk"));
    state.buttons = {cancel, ok};
    // Needs the button list filled just above; it gives the new buttons the state of the current
    // flag.
    state.setInProgress(state.inProgress);
    return {cancel, ok};
}

QCoro::Task<void> submitTrackpadSpeed(std::shared_ptr<TrackpadSpeedState> state, std::optional<QString> given,
                                      UiServices services, QPointer<QWidget> context, std::function<void()> close) {
    // No wait lies between this test and setting the flag below, so a second OK or Enter during a
    // save ends here.
    if (state->inProgress) co_return;
    // Enter in the editor brings its text along; OK brings none and falls back to the last text
    // seen.
    const QString text = given.value_or(state->lastText);
    state->lastText = text;
    const std::optional<int> speed = validateTrackpadSpeed(text);
    if (!speed) {
        // The dialog stays open and the flag is still off, so the user can correct the text and
        // submit again.
        showToast(context, services,
                  services.tr(QStringLiteral("Invalid format")) +
                      QStringLiteral(": %1-%2").arg(kMinTrackpadSpeed).arg(kMaxTrackpadSpeed),
                  {0.0, 0.8}, kRedToast);
        co_return;
    }
    state->setInProgress(true);
    QString failure;
    try {
        auto saved = saveTrackpadSpeed(state->bundle, state->initialSpeed, state->sessionId, *speed);
        co_await saved;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // An empty failure means success below, so an exception without a text must be given one.
        if (failure.isEmpty()) failure = QStringLiteral("unknown error");
    }
    if (failure.isEmpty()) {
        // The flag stays on after a success, which turns away a late submit while the dialog goes.
        close();
        co_return;
    }
    showTrackpadSpeedSaveError(context, services, failure);
    state->setInProgress(false);
}

} // namespace

// Reads from the core in three waits and shows the dialog after the last. The id parameters are
// values, so they live in the coroutine frame across the waits; ffi is a reference and must not be
// used after the first one, hence the weak pointer.
QCoro::Task<void> customImageQualityDialog(QUuid sessionId, QString peerId, FFI &ffi) {
    QPointer<FFI> bundle(&ffi);
    const bool direct = countsAsDirect(ffi, peerId);
    // Copied, with the connection kind, before the first wait, while ffi is still sure to be
    // valid.
    const QString version = ffi.ffiModel().pi.version;
    auto publicTask = ffi.instance().core().mainIsUsingPublicServer();
    const bool publicServer = co_await publicTask;
    if (!bundle) co_return;
    VelmoraImpl &core = bundle->instance().core();
    const bool relayedPublic = publicServer && !direct;
    // A direct peer of version 1.2.1 gets the frame rate but not the higher qualities; one of
    // 1.2.2 gets both. Relayed through the public server, a peer gets neither, whatever its
    // version.
    const bool hideFps = relayedPublic || versionCmp(core, version, QStringLiteral("1.2.0")) < 0;
    const bool hideMoreQuality = relayedPublic || versionCmp(core, version, QStringLiteral("1.2.2")) < 0;

    auto qualityTask = core.sessionGetCustomImageQuality(sessionId);
    const std::optional<QList<int32_t>> stored = co_await qualityTask;
    if (!bundle) co_return;
    double quality = stored && !stored->isEmpty() ? stored->first() : 50;
    // An out-of-range value falls back to 50, not to the nearest limit. A stored 500 is kept when
    // the upper limit is 2000, but becomes 50 when it is 100.
    if (quality < 10 || quality > (hideMoreQuality ? 100 : 2000)) quality = 50;

    const QString fpsKey = QStringLiteral("custom-fps");
    auto fpsTask = bundle->instance().core().sessionGetOption(sessionId, fpsKey);
    const std::optional<QString> fpsText = co_await fpsTask;
    if (!bundle) co_return;
    bool readable = false;
    // With no stored text, readable stays false and the next line settles on 30 too.
    double fps = fpsText ? fpsText->toDouble(&readable) : 30;
    // Written as a negated range so that NaN, which fails any comparison, also ends as 30. 5 and
    // 120 are kept; 4 and 121 become 30.
    if (!readable || !(fps >= 5 && fps <= 120)) fps = 30;

    // Gets the same corrected values as the editor, so what Close sends for an untouched field is
    // what the user saw.
    auto values = std::make_shared<CustomValues>(*bundle, sessionId, quality, fps, hideFps);
    OverlayDialogManager &dialogs = dialogsOf(*bundle);
    const UiServices services = dialogs.services();
    QPointer<OverlayDialogManager> manager(&dialogs);
    auto content = [services, values, quality, fps, hideFps, hideMoreQuality]() -> QWidget * {
        CustomImageQualityEditorOptions o;
        o.initQuality = quality;
        o.initFps = fps;
        // Passes on just the value that changed; set() adds the other one if it has not gone out
        // yet.
        o.setQuality = [values](double q) { values->set(q, std::nullopt); };
        o.setFps = [values](double f) { values->set(std::nullopt, f); };
        o.showFps = !hideFps;
        o.showMoreQuality = !hideMoreQuality;
        return customImageQualityEditor(services, std::move(o));
    };
    auto buttons = [services, values, manager](std::function<void()>) -> std::vector<QWidget *> {
        auto *close = dialogButton(services, QStringLiteral("Close"), [values, manager] {
            // Queues the starting values still owed: 50 and 30, say, when nothing was touched and
            // the frame rate is offered. Sending goes on after dismissAll(), as the queue's
            // coroutine owns the object.
            values->set(std::nullopt, std::nullopt);
            if (manager) manager->dismissAll();
        });
        close->setObjectName(QStringLiteral("customImageQualityClose"));
        return {close};
    };
    msgBoxCommon(dialogs, QStringLiteral("Custom Image Quality"), content, buttons);
}

void trackpadSpeedDialog(QUuid sessionId, FFI &ffi) {
    auto state = std::make_shared<TrackpadSpeedState>();
    state->bundle = &ffi;
    state->sessionId = sessionId;
    // The baseline for saveTrackpadSpeed(): OK on an unchanged speed sends nothing to the core.
    state->initialSpeed = ffi.inputModel().trackpadSpeed;
    state->speed = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{state->initialSpeed});
    // Lets OK before any edit submit the current speed instead of an empty text.
    state->lastText = QString::number(state->initialSpeed);

    OverlayDialogManager &dialogs = dialogsOf(ffi);
    const UiServices services = dialogs.services();
    auto builder = [state, services](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                     QWidget *context) -> QWidget * {
        // A cancel and a finished save both close without a value; nothing here reads the dialog's
        // result.
        std::function<void()> closeNone = [close] { close(std::nullopt); };
        // A toast may follow a wait during which this widget was destroyed; the pointer then reads
        // null instead of dangling.
        QPointer<QWidget> where(context);
        std::function<void(std::optional<QString>)> submit = [state, services, where,
                                                              closeNone](std::optional<QString> text) {
            runDetached(submitTrackpadSpeed(state, std::move(text), services, where, closeNone),
                        QStringLiteral("Failed to save trackpad speed: "));
        };
        TrackpadSpeedEditor::Options editor;
        editor.speed = state->speed;
        editor.onTextChanged = [state](const QString &text) { state->lastText = text; };
        editor.onSubmit = [submit](const QString &text) { submit(text); };

        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(services, QStringLiteral("Trackpad speed"), 21);
        o.content = new TrackpadSpeedEditor(services, std::move(editor));
        o.actions = trackpadSpeedDialogActions(services, closeNone, *state, [submit] { submit(std::nullopt); });
        // The dialog's own submit and cancel do not pass through the disabled buttons, so both
        // test the flag themselves. Without the test in onCancel the dialog could close during a
        // save, before a failure is known.
        o.onSubmit = [state, submit] {
            if (!state->inProgress) submit(std::nullopt);
        };
        o.onCancel = [state, closeNone] {
            if (!state->inProgress) closeNone();
        };
        return new CustomAlertDialog(std::move(o));
    };
    runDetached(dialogs.show<bool>(builder), QStringLiteral("Failed to show the trackpad speed dialog: "));
}

void renameDialog(AppInstance &app, const QString &oldName, std::function<QCoro::Task<void>(QString)> onRename,
                  RenameDialogOptions options) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    const UiServices services = dialogs.services();
    // Created outside the builder and shared with its lambdas, so submit can read the text without
    // touching the field widget.
    auto controller = std::make_shared<TextController>(oldName);
    auto inProgress = std::make_shared<Rx<bool>>(false);
    auto builder = [services, controller, inProgress, onRename,
                    options](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->addStretch(1);
        auto *icon = new QLabel(title);
        icon->setPixmap(svgPixmap(kEditIcon, QColor(0xFF2196F3), 22));
        titleRow->addWidget(icon);
        titleRow->addWidget(CustomAlertDialog::titleLabel(services, QStringLiteral("Rename")));
        titleRow->addStretch(1);

        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        DialogTextField::Options fieldOptions;
        fieldOptions.title = textKey("Name");
        fieldOptions.words = services;
        fieldOptions.controller = controller;
        auto *field = new DialogTextField(std::move(fieldOptions), body);
        field->setObjectName(QStringLiteral("renameField"));
        column->addWidget(field);
        auto *progress = new QProgressBar(body);
        progress->setObjectName(QStringLiteral("renameProgress"));
        // An empty range makes the bar show a busy animation instead of a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(3);
        progress->setVisible(inProgress->value());
        inProgress->subscribe(progress, [progress](const bool &on) { progress->setVisible(on); });
        column->addWidget(progress);

        QPointer<DialogTextField> form(field);
        std::function<void()> submit = [controller, inProgress, onRename, options, close, form] {
            // With " Anna " typed, onRename gets "Anna", while the validator is given the blanks
            // as well.
            const QString name = controller->text().trimmed();
            if (options.validator) {
                // The form's check sees the text as typed.
                const std::optional<QString> error = options.validator(controller->text());
                // Also runs for an accepted text: the empty string then clears the error of an
                // earlier try.
                if (form) form->setErrorText(error.value_or(QString()));
                if (error) return;
            }
            inProgress->set(true);
            // Started before the dialog closes and not awaited, so a rename that fails later
            // cannot keep the dialog open or bring it back.
            if (onRename) runDetached(onRename(name), QStringLiteral("Failed to rename: "));
            close(true);
            inProgress->set(false);
        };
        std::function<void()> cancel = [options, close] {
            if (options.onCancel) options.onCancel();
            close(std::nullopt);
        };

        CustomAlertDialog::Options o;
        o.title = title;
        o.content = body;
        auto *cancelButton = dialogButton(services, QStringLiteral("Cancel"), cancel, cancelLook());
        cancelButton->setObjectName(QStringLiteral("renameCancel"));
        auto *okButton = dialogButton(services, QStringLiteral("OK"), submit, okLook());
        okButton->setObjectName(QStringLiteral("renameOk"));
        o.actions = {cancelButton, okButton};
        // The same lambdas as the buttons, so submitting or cancelling without them goes through
        // the same validation and the same onCancel.
        o.onSubmit = submit;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    runDetached(dialogs.show<bool>(builder), QStringLiteral("Failed to show the rename dialog: "));
}

} // namespace velmora
