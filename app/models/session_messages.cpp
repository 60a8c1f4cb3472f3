// The session's message boxes, toasts and reconnect triggers: which dialog
// or toast the core's "msgbox", "cancel_msgbox" and "toast" events call
// for, which of them reconnect, and how long and how often a retry waits.
// The page that shows the session draws them.
#include "models/ffi_model.h"

#include "common/ui_services.h"
#include "generated_bridge/velmora_impl.h"
#include "models/audit_note.h"
#include "models/event_fields.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/session_dialog_host.h"
#include "models/window_notices.h"
#include "orvo/orvo_connection.h"
#include "orvo/orvo_reauthorize.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace velmora {
namespace {

// The doubling of a retry run stops here: a peer that stays away is still
// tried every five minutes, and the delay never outgrows the timer.
constexpr int kMaxRetryDelaySeconds = 300;
constexpr int kRestartWaitMs = 5000;
constexpr int kWaitingForImageMs = 1500;
constexpr int kPrivacyFailedDelayMs = 3000;
constexpr qint64 kOfflineRetryWindowSeconds = 30;
constexpr int kDefaultToastMs = 2000;
constexpr int kPasswordRecoverySeconds = 10;

QString sidText(QUuid sessionId) { return sessionId.toString(QUuid::WithoutBraces); }

// The member sessions of a window whose re-authorisation runs, so that a
// session never runs two at once.
struct OrvoPendingRetries {
    QSet<QString> ids;
};

OrvoPendingRetries &pendingRetries(AppInstance &app) {
    if (auto *p = app.registry().find<OrvoPendingRetries>()) return *p;
    app.registry().put<OrvoPendingRetries>(std::make_shared<OrvoPendingRetries>());
    return *app.registry().find<OrvoPendingRetries>();
}

bool reconnectStopped(FFI &bundle) {
    const ReconnectStatus &s = bundle.ffiModel().reconnectStatus();
    return s.active() && !s.isAuto();
}

bool isMemberSession(FFI &bundle, const QString &sid) {
    return !orvoBridge(bundle.instance().core(), {{"op", "session"}, {"session", sid.toStdString()}}).isEmpty();
}

// The main window, where the member tabs and the portal live, grants again
// itself; any other window asks it.
QCoro::Task<bool> reauthorizeThroughPortal(QPointer<FFI> bundle, QPointer<AppInstance> app, QString sid) {
    if (app->isMainRole() && app->orvoController().hasTabOpener()) {
        std::function<bool()> stillWanted = [bundle] {
            return bundle && !bundle->closed() && !reconnectStopped(*bundle);
        };
        std::function<void(const QString &)> progress = [bundle](const QString &message) {
            if (bundle && !bundle->closed() && !reconnectStopped(*bundle))
                bundle->ffiModel().reconnectStatus().waitingForAuthorization(message);
        };
        auto run = orvoReconnectMain(app->orvoController(), app->core(), sid, stillWanted, progress);
        const bool outcome = co_await run;
        co_return outcome;
    }
    if (!app->multiWindow) co_return false;
    auto asked = app->multiWindow->invokeMethod(0, QStringLiteral("orvo_reauthorize"), QVariant(sid),
                                                app->windowId.value_or(-1));
    const QVariant reply = co_await asked;
    co_return orvoReauthorizeOutcome(reply);
}

QCoro::Task<void> reauthorizeRun(QPointer<FFI> bundle, QPointer<AppInstance> app, QString sid) {
    bool outcome = false;
    std::exception_ptr error;
    try {
        auto run = reauthorizeThroughPortal(bundle, app, sid);
        outcome = co_await run;
    } catch (...) {
        error = std::current_exception();
    }
    if (!app) co_return;
    pendingRetries(*app).ids.remove(sid);
    if (!bundle || bundle->closed() || reconnectStopped(*bundle) || !isMemberSession(*bundle, sid)) co_return;
    ReconnectStatus &status = bundle->ffiModel().reconnectStatus();
    if (!error) {
        if (outcome) {
            status.orvoAuthorizationRestored();
            co_return;
        }
        status.stop(QStringLiteral("ORVO 授權未通過，請回首頁確認登入與租約。"));
        if (WindowNotices *notices = bundle->notices()) {
            notices->dismissAll();
            notices->msgBox(sid, QStringLiteral("error"), QStringLiteral("ORVO 連線未獲授權"),
                            QStringLiteral("請回到 ORVO 首頁確認登入與租約，再重新連線。"), QString());
        }
        co_return;
    }
    std::optional<OrvoError> err;
    try {
        std::rethrow_exception(error);
    } catch (const OrvoError &e) {
        err = e;
    } catch (...) {
    }
    const bool outageLike = err && (err->status() == 429 || err->status() >= 500 || err->status() == -1);
    if (status.isAuto() && outageLike) {
        // The service is away: the session keeps waiting, for longer.
        status.setSupportCode(err->supportCode());
        ReconnectStatus::Begin wait;
        wait.message = err->message();
        wait.orvoOutage = err->isOutage();
        status.begin(wait);
        co_return;
    }
    const QString message = err ? err->message() : QStringLiteral("無法確認 ORVO 授權，請回首頁重新連線。");
    status.setSupportCode(err ? err->supportCode() : std::nullopt);
    status.stop(message);
    if (WindowNotices *notices = bundle->notices()) {
        notices->dismissAll();
        notices->msgBox(sid, QStringLiteral("error"), QStringLiteral("ORVO 連線未完成"), message, QString());
    }
}

// The end-of-connection note dialog in place of a failed connection's box;
// the connection then closes unless the user cancelled (only a relay hint
// lets a cancel keep it).
QCoro::Task<void> askNoteThenClose(QPointer<FFI> bundle, ConnEndMessage message, bool cancelKeepsConnection) {
    if (!bundle) co_return;
    auto ask = bundle->instance().sessionDialogs().showConnEndAuditDialogCloseCanceled(*bundle, std::move(message));
    const bool cancelled = co_await ask;
    if (bundle && !(cancelKeepsConnection && cancelled)) bundle->closeConnection();
}

} // namespace

UiTimer &FfiModel::oneShot(std::unique_ptr<UiTimer> &timer) {
    if (!timer) timer = clock_->createTimer(true);
    return *timer;
}

void FfiModel::setClock(std::shared_ptr<UiClock> clock) {
    for (auto *t : {&retryTimer_, &restartTimer_, &waitingForImageTimer_, &privacyTimer_}) t->reset();
    clock_ = std::move(clock);
    if (reconnectStatus_) reconnectStatus_->setClock(clock_);
}

void FfiModel::leaveRelativeMouseMode() {
    if (parent_) parent_->inputModel().setRelativeMouseMode(false);
}

void FfiModel::resetRetryRun() {
    retryDelaySeconds_ = 1;
    offlineRetryStartedAt_.reset();
}

ReconnectStatus &FfiModel::reconnectStatus() {
    if (!reconnectStatus_)
        reconnectStatus_ =
            std::make_unique<ReconnectStatus>([this] { reconnectStopped(); }, [this] { reconnectAttempt(); }, clock_);
    return *reconnectStatus_;
}

void FfiModel::reconnectAttempt() {
    FFI *b = parent_.data();
    if (!b || b->closed()) return;
    orvoBridge(impl(), {{"op", "resume"}, {"session", sidText(sessionId_).toStdString()}});
    b->inputModel().gameMode().stop();
    b->inputModel().enterOrLeave(false);
    b->qualityMonitorModel().clearConnection();
    waitingForImage.set(true);
    runDetached(impl().sessionReconnect(sessionId_, false), QStringLiteral("reconnect: "));
    clearPermissions();
}

void FfiModel::reconnectStopped() {
    // The user decides now: no box's timed retry or restart wait may
    // reconnect behind the panel.
    if (retryTimer_) retryTimer_->stop();
    resetRestartReconnectState();
    if (parent_) orvoBridge(impl(), {{"op", "pause"}, {"session", sidText(sessionId_).toStdString()}});
}

// In the outgoing-only edition a connection error raises no box: it begins,
// re-arms or stops the session page's automatic reconnect.
bool FfiModel::handleWindowsReconnect(const EventMap &evt) {
    FFI *b = parent_.data();
    if (!b || b->closed() || b->connType() != ConnType::defaultConn || !impl().isOutgoingOnly()) return false;
    const QString type = eventTextOr(evt, "type");
    const QString title = eventTextOr(evt, "title");
    const QString text = eventTextOr(evt, "text");
    ReconnectStatus &status = reconnectStatus();

    if (type == QLatin1String("orvo-reauthorize") && status.active() && !status.isAuto()) return true;
    if (title == QLatin1String("Login Error") || type == QLatin1String("re-input-password") ||
        type == QLatin1String("input-2fa")) {
        // A prompt needs the user: the panel makes way for it.
        if (status.active()) status.reset();
        return false;
    }
    const bool restarting = type == QLatin1String("restarting");
    // Both spellings of the system-ending type are in use.
    const bool systemEnding = type == QLatin1String("qx-system-ending") || type == QLatin1String("rd-system-ending");
    const bool peerGoesAway = restarting || systemEnding || type == QLatin1String("restarting-show");
    const bool connectionError = title == QLatin1String("Connection Error");
    if (!peerGoesAway && !connectionError) return false;

    b->qualityMonitorModel().clearConnection();
    b->inputModel().gameMode().stop();
    b->inputModel().enterOrLeave(false);
    waitingForImage.set(true);
    if (WindowNotices *notices = b->notices()) notices->dismissAll();

    const bool maintenance = text.toLower().contains(QLatin1String("host maintenance"));
    if (connectionError && !maintenance && status.cause() == ReconnectReason::disconnected)
        status.setSupportCode(QStringLiteral("TRW-CONNECT"));
    else if (restarting || systemEnding || maintenance) status.setSupportCode(std::nullopt);
    // A host in maintenance refuses any password: recovering it is pointless.
    if (maintenance) passwordRecovery.cancel();

    ReconnectStatus::Begin wait;
    if (maintenance || text.contains(QLatin1String("Denied")) || text.contains(QLatin1String("denied")))
        wait.autoRetry = false;
    else
        wait.autoRetry = eventTextOr(evt, "hasRetry") == QLatin1String("true") || peerGoesAway ||
                         status.cause() != ReconnectReason::disconnected;
    if (systemEnding) wait.cause = ReconnectReason::systemEnding;
    else if (restarting || title == QLatin1String("Restarting remote device")) wait.cause = ReconnectReason::restart;
    const UiServices &services = b->uiServices();
    if (!peerGoesAway)
        wait.message = maintenance
                           ? services.tr(QStringLiteral("Host maintenance in progress, reconnect manually later"))
                           : translateMsgText(text, services.coreTranslate, services.wording);
    status.begin(wait);
    if (!wait.autoRetry) status.stop(wait.message);
    return true;
}

bool FfiModel::orvoHandleMessage(const QString &type, QUuid sessionId) {
    if (type != QLatin1String("orvo-reauthorize") && type != QLatin1String("orvo-wait-approval") &&
        type != QLatin1String("re-input-password") && type != QLatin1String("input-password"))
        return false;
    const QString known = orvoBridge(impl(), {{"op", "session"}, {"session", sidText(sessionId).toStdString()}});
    if (known.isEmpty()) return false; // not a member computer: the ordinary prompts
    ReconnectStatus &status = reconnectStatus();
    // A stopped reconnect waits for the user's choice on its panel.
    if (status.active() && !status.isAuto()) return true;
    QPointer<FFI> bundle(parent_);
    auto closeSession = [bundle] {
        if (bundle) bundle->closeConnection();
    };
    WindowNotices *notices = bundle ? bundle->notices() : nullptr;
    if (type == QLatin1String("orvo-wait-approval") || type == QLatin1String("input-password")) {
        // The member service hands the password over once the owner approves.
        if (notices) {
            notices->dismissAll();
            notices->showLoading(QStringLiteral("等待遠端使用者同意"), closeSession);
        }
        return true;
    }
    if (type == QLatin1String("re-input-password")) {
        // The member service may have just renewed the computer's password:
        // one reconnect a little later picks the new one up.
        if (notices) notices->dismissAll();
        ReconnectStatus::Begin wait;
        if (passwordRecovery.take()) {
            wait.message = QStringLiteral("連線資料可能剛更新，10 秒後重新取得授權…");
            wait.delaySeconds = kPasswordRecoverySeconds;
            status.begin(wait);
        } else {
            wait.message = QStringLiteral("連線資料可能剛更新，請稍候再從「我的電腦」重試");
            wait.autoRetry = false;
            status.begin(wait);
            status.stop(wait.message);
        }
        return true;
    }
    // "orvo-reauthorize": the portal asks the member service again, once at a time.
    if (FFI *b = parent_.data()) {
        const QString sid = sidText(sessionId);
        OrvoPendingRetries &pending = pendingRetries(b->instance());
        if (!pending.ids.contains(sid)) {
            pending.ids.insert(sid);
            if (notices) notices->dismissAll();
            status.waitingForAuthorization(QStringLiteral("正在向 ORVO 重新確認權限…"));
            runDetached(reauthorizeRun(QPointer<FFI>(b), QPointer<AppInstance>(&b->instance()), sid),
                        QStringLiteral("ORVO re-authorisation: "));
        }
    }
    return true;
}

void FfiModel::handleMsgBox(const EventMap &evt, QUuid sessionId) {
    FFI *b = parent_.data();
    if (!b || b->closed()) return;
    if (handleWindowsReconnect(evt)) return;

    const QString type = eventTextOr(evt, "type");
    if (orvoHandleMessage(type, sessionId)) return;
    const QString title = eventTextOr(evt, "title");
    const QString text = eventTextOr(evt, "text");
    const QString link = eventTextOr(evt, "link");
    const bool hasRetry = eventTextOr(evt, "hasRetry") == QLatin1String("true");

    if (title == QLatin1String("Connection Error") || type == QLatin1String("error") ||
        type == QLatin1String("restarting") || type.contains(QLatin1String("error")))
        leaveRelativeMouseMode();

    SessionDialogHost &prompts = b->instance().sessionDialogs();
    // A prompt that comes back titled "Login Error" answers the last attempt:
    // its text says what was wrong, and the prompt shows it.
    const QString attemptError = title == QLatin1String("Login Error") ? text : QString();
    if (type == QLatin1String("re-input-password")) {
        prompts.wrongPasswordDialog(*b, type, title, text);
    } else if (type == QLatin1String("input-2fa")) {
        prompts.enter2FaDialog(*b, attemptError);
    } else if (type == QLatin1String("input-password")) {
        prompts.enterPasswordDialog(*b);
    } else if (type == QLatin1String("terminal-admin-login")) {
        prompts.enterUserLoginDialog(*b, attemptError);
    } else if (type == QLatin1String("terminal-admin-login-password")) {
        prompts.enterUserLoginAndPasswordDialog(*b, attemptError);
    } else if (type == QLatin1String("restarting")) {
        // One wait at a time: a second "restarting" within it changes nothing.
        if (restartTimer_ && restartTimer_->isActive()) return;
        leaveRelativeMouseMode();
        cancelPendingMonitorRestore();
        runDetached(impl().sessionReconnect(sessionId, false), QStringLiteral("reconnect: "));
        clearPermissions();
        UiTimer &wait = oneShot(restartTimer_);
        wait.onTimeout = [this, sessionId] {
            if (parent_ && !parent_->closed()) reconnect(sessionId, false);
        };
        wait.start(kRestartWaitMs);
    } else if (type == QLatin1String("restarting-show")) {
        resetRestartReconnectState();
        reconnect(sessionId, false);
    } else if (type == QLatin1String("wait-remote-accept-nook")) {
        prompts.showWaitAcceptDialog(*b, type, title, text);
    } else if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) {
        prompts.showOnBlockDialog(*b, type, title, text);
    } else if (type == QLatin1String("wait-uac")) {
        prompts.showWaitUacDialog(*b, type);
    } else if (type == QLatin1String("elevation-error")) {
        prompts.showElevationError(*b, type, title, text);
    } else if (type == QLatin1String("relay-hint") || type == QLatin1String("relay-hint2")) {
        showRelayHintDialog(sessionId, type, title, text);
    } else if (text == QLatin1String("Connected, waiting for image...")) {
        showConnectedWaitingForImage(sessionId, type, title, text);
    } else if (title == QLatin1String("Privacy mode")) {
        showPrivacyFailedDialog(sessionId, type, title, text, link, hasRetry);
    } else {
        showMsgBox(sessionId, type, title, text, link, hasRetry || shouldAutoRetryOnOffline(type, title, text));
    }
}

void FfiModel::showMsgBox(QUuid sessionId, const QString &type, const QString &title, const QString &text,
                          const QString &link, bool hasRetry) {
    QPointer<FFI> bundle(parent_);
    const bool askNote = bundle && allowAskForNoteAtEndOfConnection(bundle.data(), false) &&
                         (title == QLatin1String("Connection Error") || type == QLatin1String("restarting"));
    const ConnEndMessage ended{type, title, text};
    if (askNote && !hasRetry) {
        runDetached(askNoteThenClose(bundle, ended, false), QStringLiteral("connection note: "));
        return;
    }
    MsgBoxOptions options;
    if (hasRetry) {
        QPointer<FfiModel> self(this);
        options.reconnect = [self](const QString &sid, bool forceRelay) {
            if (self) self->reconnect(QUuid::fromString(sid), forceRelay);
        };
        options.reconnectTimeout = retryDelaySeconds_;
        if (askNote)
            options.onSubmit = [self, bundle, ended] {
                if (self && self->retryTimer_) self->retryTimer_->stop();
                runDetached(askNoteThenClose(bundle, ended, false), QStringLiteral("connection note: "));
            };
    }
    if (WindowNotices *notices = bundle ? bundle->notices() : nullptr)
        notices->msgBox(sidText(sessionId), type, title, text, link, std::move(options));

    if (retryTimer_) retryTimer_->stop();
    if (!hasRetry) {
        resetRetryRun();
        return;
    }
    UiTimer &retry = oneShot(retryTimer_);
    retry.onTimeout = [this, sessionId] {
        if (parent_ && !parent_->closed()) reconnect(sessionId, false);
    };
    retry.start(retryDelaySeconds_ * 1000);
    retryDelaySeconds_ = std::min(retryDelaySeconds_ * 2, kMaxRetryDelaySeconds);
}

bool FfiModel::shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text) {
    if (type != QLatin1String("error") || title != QLatin1String("Connection Error") ||
        text != QLatin1String("Remote desktop is offline") || !pi.infoReceived)
        return false;
    const qint64 now = clock_->nowMs();
    if (!offlineRetryStartedAt_) {
        offlineRetryStartedAt_ = now;
        return true;
    }
    return (now - *offlineRetryStartedAt_) / 1000 < kOfflineRetryWindowSeconds;
}

void FfiModel::showRelayHintDialog(QUuid sessionId, const QString &type, const QString &title, const QString &text) {
    FFI *b = parent_.data();
    if (!b) return;
    const UiServices &services = b->uiServices();
    QString body = translateMsgText(text, services.coreTranslate, services.wording);
    // Resets by the peer's side say nothing a relay would change.
    if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104")))
        body += QStringLiteral("\n\n") + services.tr(QStringLiteral("relay_hint_tip"));
    // A connection that had been up asks for its note instead; the note
    // dialog offers the same Retry and relay choices.
    if (allowAskForNoteAtEndOfConnection(b, false) && pi.infoReceived) {
        runDetached(askNoteThenClose(QPointer<FFI>(b), ConnEndMessage{type, title, body}, true),
                    QStringLiteral("connection note: "));
        return;
    }
    b->instance().sessionDialogs().showRelayHintDialog(*b, sessionId, type, title, body);
}

void FfiModel::showPrivacyFailedDialog(QUuid sessionId, const QString &type, const QString &title, const QString &text,
                                       const QString &link, bool hasRetry) {
    // Shown a moment later, so that it is not swept away by the boxes that
    // the mode switch itself brings.
    UiTimer &later = oneShot(privacyTimer_);
    later.onTimeout = [this, sessionId, type, title, text, link, hasRetry] {
        if (parent_ && !parent_->closed()) showMsgBox(sessionId, type, title, text, link, hasRetry);
    };
    later.start(kPrivacyFailedDelayMs);
}

void FfiModel::showConnectedWaitingForImage(QUuid sessionId, const QString &type, const QString &title,
                                            const QString &text) {
    FFI *b = parent_.data();
    if (!b || !waitingForImage()) return;
    b->instance().sessionDialogs().showWaitingForImageDialog(*b, sessionId, type, title, text);

    waitingForImageDialogShown.set(true);
    UiTimer &wait = oneShot(waitingForImageTimer_);
    wait.onTimeout = [this, sessionId] {
        // No picture yet: the peer may sit at its sign-in screen, which an
        // empty OS password wakes. A switch of the rendering mode is no such wait.
        if (!parent_ || !waitingForImage() || textureRenderSwitchPending) return;
        runDetached(impl().sessionInputOsPassword(sessionId, QString()), QStringLiteral("os password: "));
    };
    wait.start(kWaitingForImageMs);
    runDetached(impl().sessionOnWaitingForImageDialogShow(sessionId), QStringLiteral("waiting box shown: "));
}

void FfiModel::cancelWaitingForImageTimer() {
    if (waitingForImageTimer_) waitingForImageTimer_->stop();
}

void FfiModel::reconnect(QUuid sessionId, bool forceRelay) {
    // Reconnecting by hand while the timed retry waits must not reconnect twice.
    if (retryTimer_) retryTimer_->stop();
    leaveRelativeMouseMode();
    cancelPendingMonitorRestore();
    if (parent_) runDetached(impl().sessionReconnect(sessionId, forceRelay), QStringLiteral("reconnect: "));
    clearPermissions();
    WindowNotices *notices = parent_ ? parent_->notices() : nullptr;
    if (!notices) return;
    notices->dismissAll();
    QPointer<FFI> bundle(parent_);
    notices->showLoading(QStringLiteral("Connecting..."), [bundle] {
        if (bundle) bundle->closeConnection();
    });
}

void FfiModel::resetRestartReconnectState() {
    if (restartTimer_) restartTimer_->stop();
}

void FfiModel::cancelMsgBox(const EventMap &evt, QUuid sessionId) {
    if (WindowNotices *notices = parent_ ? parent_->notices() : nullptr)
        notices->dismissByTag(sidText(sessionId) + QStringLiteral("-") + eventTextOr(evt, "tag"));
}

void FfiModel::handleToast(const EventMap &evt) {
    FFI *b = parent_.data();
    WindowNotices *notices = b ? b->notices() : nullptr;
    if (!notices) return;
    const QString type = eventTextOr(evt, "type", QStringLiteral("info"));
    const QString text = eventTextOr(evt, "text");
    int duration = kDefaultToastMs;
    try {
        if (auto ms = eventInt(evt, "dur_msec"); ms && *ms > 0) duration = *ms;
    } catch (const EventFieldError &) {
        // A duration that is not a number is the default one.
    }
    ToastOptions o;
    o.durationMs = duration;
    o.clickCloses = true;
    o.clock = clock_;
    // One notice at a time: the busy indicator too takes the place of the
    // toast before it instead of being drawn over it.
    o.replace = true;
    if (text.isEmpty()) {
        o.busy = true;
        notices->showToast(QString(), o);
        return;
    }
    o.error = type.contains(QLatin1String("error"));
    notices->showToast(b->uiServices().tr(text), o);
}

} // namespace velmora
