#include "desktop/remote/remote_page.h"
#include "desktop/instance_services.h"

#include "common/shared_state.h"
#include "common/ui_services.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/chat_window.h"
#include "common/widgets/gestures.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/small_views.h"
#include "desktop/session/image_paint.h"
#include "desktop/session/kb_layout_type_chooser.h"
#include "desktop/session/keyboard_capture.h"
#include "desktop/session/raw_key_focus_scope.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session/reconnect_panel.h"
#include "desktop/session/remote_file_drop.h"
#include "desktop/session/remote_status_overlay.h"
#include "desktop/session/remote_view.h"
#include "desktop/session/session_image_view.h"
#include "desktop/session/transfer_dock.h"
#include "desktop/session_notices.h"
#include "desktop/toolbar/control_entries.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/window_helpers.h"
#include "desktop/window_steps.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/drop_connection.h"
#include "models/game_mode_model.h"
#include "models/image_model.h"
#include "models/input_events.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/registry_tags.h"
#include "models/state_model.h"
#include "models/transfer_texts.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/window_facility.h"

#include <QDebug>
#include <QTimer>

namespace velmora {

namespace {

VelmoraImpl &core(AppInstance &app) { return app.platformFFI().ffiBind(); }

} // namespace

// ---------------------------------------------------------------- page

RemotePage::RemotePage(AppInstance &instance, StartArgs args, DesktopTabController *tabController, QWidget *parent)
    : SessionViewPage(instance, std::move(args), tabController, QStringLiteral("remoteBody"), parent) {
    setObjectName(QStringLiteral("remotePage"));
    FFI &ffi = *ffi_;

    // Layers, bottom to top: the remote image with its pointer region, the
    // status overlay, the toolbar (added by its builder), all inside the
    // session's blockable overlay that also carries its dialogs.
    region_ = new RawPointerMouseRegion(ffi.inputModel(), nullptr, body_);
    // Touch screens and pens reach the peer as mouse actions through the
    // gesture region around the pointer region.
    gestures_ = new RawTouchGestureDetectorRegion(ffi, region_, false, body_);
    remoteView_ = new RemoteView(
        ffi, args_.id, region_, gestures_, [this] { return cursorOverImage(); }, body_);
    imageView_ = remoteView_->imagePaint()->picture();
    QPointer<RemotePage> self(this);
    const bool outgoingOnly = core(instance).isOutgoingOnly();
    // The outgoing-only edition takes local files dropped onto the view.
    QWidget *view = remoteView_;
    if (outgoingOnly) {
        fileDrop_ = new RemoteFileDrop(remoteView_, [this](QStringList paths) { return stageTransfer(paths, false); });
        fileDrop_->setDropsAllowedWhen([this] { return fileDropAllowed(); });
        view = fileDrop_;
    }
    focusScope_ = new RawKeyFocusScope(
        ffi.inputModel(),
        [self](bool hasFocus) {
            if (self && self->capture_) self->capture_->onFocusChange(hasFocus);
        },
        view, body_);
    capture_ = new KeyboardCapture(KeyboardCaptureHost{
                                       .app = instance,
                                       .ffi = ffi,
                                       .peerId = args_.id,
                                       .tabController = tabController_,
                                       .focusNode = focusScope_,
                                       .pageBlocked = [this] { return pageBlocked(); },
                                       .frameShown = [this] { return frameShown_; },
                                       .notifyPointerOverImage = [this](bool over) { notifyPointerOverImage(over); },
                                       .wakelockKey = wakelockKey_,
                                       .clock = makeQtUiClock(),
                                   },
                                   this);
    capture_->cursorOverImage.subscribe(this, [this](const bool &) { remoteView_->cursorOverImageChanged(); });
    // The capture goes first in the tear-down; pointer events of the
    // tear-down reach nothing.
    region_->onEnter = [this] {
        if (capture_) capture_->onPointerEnter();
    };
    region_->onExit = [this](QPointF pos) {
        // Only a pointer that crossed the picture's edge moves the peer's to
        // that edge; a page hidden under a resting pointer (another tab came
        // to the front) must leave the peer's pointer where it is.
        const QPointF inRegion = region_->window() ? region_->mapFrom(region_->window(), pos) : pos;
        const bool crossedEdge = region_->isVisible() && !QRectF(region_->rect()).contains(inRegion);
        if (capture_) capture_->onPointerLeave(crossedEdge ? std::optional<QPointF>(pos) : std::nullopt);
    };
    region_->onPointerDown = [this](const PointerInput &) {
        if (capture_) capture_->onPointerDown();
    };
    const UiServices services = uiServicesOfCore(core(instance));
    statusOverlay_ = new RemoteStatusOverlay(
        ffi.qualityMonitorModel(), [services](const QString &k) { return services.tr(k); }, body_);
    statusOverlay_->hint()->follow(ffi.inputModel().gameMode());
    if (outgoingOnly) {
        reconnectPanel_ = new ReconnectPanel(
            ffi.ffiModel().reconnectStatus(), [this] { ffi_->closeConnection(); }, body_);
        QPointer<FFI> bundle(ffi_.get());
        dock_ = new RemoteTransferDock(instance,
                                       TransferDockInputs{
                                           .id = args_.id,
                                           .window = transferDockId_,
                                           .fromPaste = dockOpenedByPaste_,
                                           .nativePaste = [this] { nativePaste(); },
                                           .pasteProgress = pasteProgress_,
                                           .route = [bundle]() -> std::optional<QString> {
                                               if (!bundle || bundle->qualityMonitorModel().lost()) return std::nullopt;
                                               return TransferTexts::route(bundle->ffiModel().direct,
                                                                           bundle->qualityMonitorModel().node());
                                           },
                                       },
                                       makeQtUiClock(), body_);
    }
    notices_ = std::make_unique<SessionNotices>(ffi);
    overlayState_ = std::make_shared<BlockableOverlayState>();
    overlay_ = new BlockableOverlay(body_, overlayState_, this);
    followOverlayBlock();
    body_->installEventFilter(this);

    ffi.imageModel()->addCallbackOnFirstImage([this](const QString &peerId) { onFirstImage(peerId); });
    ffi.canvasModel()->initializeEdgeScrollFallback([](TickCallback cb) { return makeTimerTicker(std::move(cb)); });

    StartArgs start = args_;
    start.kind = ConnType::defaultConn;
    ffi.start(std::move(start));
    if (outgoingOnly) installPasteCallbacks();

    enableSessionServices();
    overlayState_->applyFfi(dialogsOf(ffi), [this](BlockableOverlayState &state) { bindChat(state); });

    connect(&dialogsOf(ffi), &OverlayDialogManager::mobileActionsOverlayVisibleChanged, this,
            [this] { followMobileActions(); });
    connect(ffi.canvasModel(), &CanvasModel::changed, this, [this] { followMobileActions(); });
    followSessionStateFromNow();
    // The toolbar gives way while the mouse belongs to the game or to the
    // relative mouse mode.
    connect(&ffi.inputModel().gameMode(), &GameModeModel::changed, this, [this] { followToolbarLayer(); });
    ffi.inputModel().relativeModeFlag().subscribe(this, [this](const bool &) { followToolbarLayer(); });

    QTimer::singleShot(0, this, [this] { afterFirstLayout(); });
}

RemotePage::~RemotePage() {
    // The toolbar goes while the page it registered with is whole.
    delete toolbar_;
    toolbar_ = nullptr;
    // The dock reads the page's observables, which go before its children.
    delete dock_;
    dock_ = nullptr;
    ffi_->onPasteProgress = {};
    ffi_->onPasteFiles = {};
    // A docked tab of this page's drop or paste must not stay hidden.
    releaseTransferDock(instance_, transferDockId_(), args_.id);
    const bool closeSession = CloseSessionOnDispose::of(instance_).take(args_.id);
    // A moved tab let go of its input already, before its tab closed.
    if (closeSession) releaseMacOSInputForTabTransfer();
    // The capture goes while the bundle it works on is held here; the view's
    // focus changes of the tear-down reach nothing.
    delete capture_;
    capture_ = nullptr;
    // The session's dialogs live in this page's overlay, which goes now.
    ffi_->dismissAllDialogs();
    ffi_->imageModel()->clearCallbacksOnFirstImage();
    disconnect(&ffi_->ffiModel(), nullptr, this, nullptr);
    disconnect(ffi_->canvasModel(), nullptr, this, nullptr);
    // The bar goes with the page; closing the tab does not count as the
    // user hiding it.
    disconnect(&dialogsOf(*ffi_), nullptr, this, nullptr);
    dialogsOf(*ffi_).setMobileActionsEntry(nullptr);
    endSession(closeSession);
}

void RemotePage::installPasteCallbacks() {
    FFI &ffi = *ffi_;
    ffi.onPasteProgress = [this](const EventMap &report) { pasteProgress_.set(ClipboardPasteProgress::parse(report)); };
    ffi.onPasteFiles = [this](const QStringList &paths) {
        runDetached(stagePastedFiles(paths), QStringLiteral("paste files: "));
    };
}

bool RemotePage::fileDropAllowed() const {
    // readyForFileDrop: open, peer known, picture shown, file permission, not view-only.
    return readyForFileDrop(*ffi_) && capture_ && capture_->isSelectedTab() && !overlayState_->middleBlocked() &&
           !ffi_->inputModel().relativeModeOn();
}

QCoro::Task<void> RemotePage::stageTransfer(QStringList paths, bool fromPaste) {
    QPointer<RemotePage> self(this);
    QPointer<AppInstance> app(&instance_);
    const QString peerId = args_.id;
    std::shared_ptr<FFI> bundle = ffi_;
    const std::optional<int> dock = co_await openDroppedFileTransfer(*bundle, paths, true);
    if (!self) {
        if (app) releaseTransferDock(*app, dock, peerId);
        co_return;
    }
    dockOpenedByPaste_.set(fromPaste);
    transferDockId_.set(dock);
}

QCoro::Task<void> RemotePage::stagePastedFiles(QStringList paths) {
    QPointer<RemotePage> self(this);
    try {
        co_await stageTransfer(paths, true);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to stage the pasted files: ") + QString::fromUtf8(e.what());
        if (self) nativePaste();
    }
}

void RemotePage::nativePaste() {
    FFI &ffi = *ffi_;
    if (ffi.closed() || !ffi.ffiModel().keyboard() || ffi.ffiModel().viewOnly) return;
    runDetached(core(instance_).sessionInputKey(ffi.sessionId(), QStringLiteral("VK_V"), false, true, false, true,
                                                false, false),
                QStringLiteral("paste key: "));
}

bool RemotePage::inputBlocked() const {
    const auto &m = ffi_->ffiModel();
    return !m.pi.infoReceived || m.waitingForImage() || overlayState_->middleBlocked();
}

bool RemotePage::pageBlocked() const {
    // A session dialog keeps the keyboard: its field, not the peer, gets what is typed.
    return inputBlocked() || !dialogsOf(*ffi_).tags().isEmpty();
}

bool RemotePage::cursorOverImage() const { return capture_ && capture_->cursorOverImage(); }

bool RemotePage::keyboardEntered() const { return capture_ && capture_->keyboardEntered(); }

void RemotePage::recoverKeyboard() {
    if (capture_) capture_->recoverMacKeyboard();
}

void RemotePage::reassertKeyboardGrab() {
    if (capture_) capture_->reassertKeyboardGrab();
}

bool RemotePage::keyboardRecoverable() const { return capture_ && capture_->canRecoverKeyboard(); }

void RemotePage::afterFirstLayout() {
    firstLayoutDone_ = true;
    FFI &ffi = *ffi_;
    if (ffi.closed()) return;
    if (QWidget *w = window(); w && w != this) capture_->attachWindow(WindowFacility::of(*w));
    showConnectingBoxWhileWaiting();
    RegistryTags tags(instance_.registry());
    const QUuid sid = ffi.sessionId();
    if (auto *s = tags.lookup<ShowRemoteCursorState::Observable>(ShowRemoteCursorState::tag(args_.id)))
        s->set(core(instance_).sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor")));
    if (auto *z = tags.lookup<PeerBoolOption::Observable>(PeerBoolOption::tag(args_.id)))
        z->set(core(instance_).sessionGetToggleOptionSync(sid, QStringLiteral("zoom-cursor")));
    // A new tab gets the effects of a selection (current session, title,
    // unread count) although adding it did not run the hook.
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(args_.id);
    if (toolbarBuilder && !toolbar_) {
        toolbar_ = toolbarBuilder(*this);
        if (toolbar_) {
            // Above the overlay's blocking layer: the bar stays usable while
            // the chat window holds the picture back. The reconnect panel and
            // the transfer dock still cover it.
            toolbar_->setGeometry(body_->rect());
            toolbar_->show();
            overlay_->setUpperLayers({toolbar_, reconnectPanel_, dock_});
            followToolbarLayer();
            layoutLayers();
        }
    }
}

void RemotePage::onFirstImage(const QString &) {
    FFI &ffi = *ffi_;
    ffi.canvasModel()->activateLocalCursor();
    ffi.recordingModel().updateStatus(core(instance_).sessionGetIsRecording(ffi.sessionId()));
    showKBLayoutTypeChooserIfNeeded(instance_, ffi.ffiModel().pi.platform, dialogsOf(ffi));
    // The remembered game-mode choice of the peer waits, paused, for the
    // user's first click into the picture.
    if (core(instance_).isOutgoingOnly()) {
        VelmoraImpl &c = core(instance_);
        const QString peer = ffi.id();
        ffi.inputModel().gameMode().restoreEnabled(
            c.mainGetPeerUiOptionSync(peer, QStringLiteral("smart-control-enabled")) == QLatin1String("Y"),
            c.mainGetPeerUiOptionSync(peer, QStringLiteral("game-mode-cursor-on-connect")) == QLatin1String("Y"));
    }
}

void RemotePage::renewOverlayState() {
    overlayState_ = std::make_shared<BlockableOverlayState>();
    overlay_->setState(overlayState_);
    overlayState_->applyFfi(dialogsOf(*ffi_), [this](BlockableOverlayState &state) { bindChat(state); });
    followOverlayBlock();
}

void RemotePage::bindChat(BlockableOverlayState &state) {
    bindChatOverlay(ffi_->chatModel(), state, draggablePositions(instance_).chat);
}

void RemotePage::followOverlayBlock() {
    // A block laid over the page takes the keyboard from the session at once;
    // the page follows whichever state the overlay holds now.
    connect(overlayState_.get(), &BlockableOverlayState::middleBlockedChanged, this, [this] {
        if (capture_) capture_->syncMacOSKeyboardGrab();
    });
}

void RemotePage::afterFrameShownFollowed(bool changed) {
    if (changed && capture_) capture_->syncMacOSKeyboardGrab();
    followMobileActions();
}

void RemotePage::onPeerKnown() {
    runDetached(normalizeWaylandKeyboardModeIfNeeded(), QStringLiteral("Wayland keyboard mode: "));
}

void RemotePage::followToolbarLayer() {
    if (!toolbar_) return;
    InputModel &input = ffi_->inputModel();
    toolbar_->setVisible(!input.gameMode().capturesMouse() && !input.relativeModeOn());
}

void RemotePage::followMobileActions() {
    FFI &ffi = *ffi_;
    OverlayDialogManager &dialogs = dialogsOf(ffi);
    const bool wanted =
        frameShown_ && ffi.ffiModel().pi.platform == QLatin1String("Android") && dialogs.mobileActionsOverlayVisible();
    // The bar follows the canvas's scale: a new scale makes it anew.
    const double scale = mobileActionsScale(ffi.canvasModel()->scale());
    if (wanted == bool(mobileActions_) && (!wanted || scale == mobileActionsScale_)) return;
    if (mobileActions_) {
        // Gone with the picture (a reconnect) or switched off: the choice stays as it is.
        mobileActions_->deleteLater();
        mobileActions_ = nullptr;
        dialogs.setMobileActionsEntry(nullptr);
    }
    if (!wanted) return;
    mobileActionsScale_ = scale;
    QPointer<FFI> weak(ffi_.get());
    auto send = [weak](QCoro::Task<void> (InputModel::*press)()) {
        return [weak, press] {
            if (weak) runDetached((weak->inputModel().*press)(), QStringLiteral("mobile actions: "));
        };
    };
    MobileActionsTarget target;
    target.canvasScale = ffi.canvasModel()->scale();
    target.position = &draggablePositions(instance_).mobile;
    target.onBack = send(&InputModel::onMobileBack);
    target.onHome = send(&InputModel::onMobileHome);
    target.onApps = send(&InputModel::onMobileApps);
    mobileActions_ = makeMobileActionsOverlayEntry(
        [weak] {
            if (weak) dialogsOf(*weak).hideMobileActionsOverlay();
        },
        std::move(target), body_);
    dialogs.setMobileActionsEntry(mobileActions_);
    layoutLayers();
}

QCoro::Task<void> RemotePage::normalizeWaylandKeyboardModeIfNeeded() {
    QPointer<RemotePage> self(this);
    if (waylandNormalized_ || normalizingWayland_) co_return;
    normalizingWayland_ = true;
    try {
        const auto &pi = ffi_->ffiModel().pi;
        if (pi.platform == QLatin1String("Linux") && pi.isWayland()) {
            VelmoraImpl &impl = core(instance_);
            const QUuid sid = ffi_->sessionId();
            if (impl.sessionIsKeyboardModeSupported(sid, QStringLiteral("map"))) {
                const std::optional<QString> mode = co_await impl.sessionGetKeyboardMode(sid);
                if (self) {
                    if (mode == QStringLiteral("map")) {
                        waylandNormalized_ = true;
                    } else {
                        co_await impl.sessionSetKeyboardMode(sid, QStringLiteral("map"));
                        if (self) co_await ffi_->inputModel().updateKeyboardMode();
                        if (self) waylandNormalized_ = true;
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to normalize Wayland keyboard mode: ") +
                                  QString::fromUtf8(e.what());
    }
    if (self) normalizingWayland_ = false;
}

void RemotePage::releaseMacOSInputForTabTransfer() {
    if (capture_) capture_->releaseMacOSRemoteInput();
}

void RemotePage::layoutLayers() {
    const QRect r = body_->rect();
    // The view follows its size itself (its view-style updater).
    focusScope_->setGeometry(r);
    statusOverlay_->setGeometry(r);
    statusOverlay_->raise();
    if (mobileActions_) mobileActions_->raise();
    // Over the body they stand on top; in the overlay's upper layers the
    // overlay keeps their order.
    if (reconnectPanel_) {
        reconnectPanel_->setGeometry(r);
        if (reconnectPanel_->parentWidget() == body_) reconnectPanel_->raise();
    }
    if (dock_ && dock_->parentWidget() == body_) dock_->raise();
}

} // namespace velmora
