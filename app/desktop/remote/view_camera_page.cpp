/*
 * Shows a peer's camera picture in a tab: it stacks the layers over the body made by the base
 * class, starts the session as a camera one and tears it down with the page. The constructor
 * builds layers and callbacks before starting the session, then leaves what needs the surrounding
 * window, such as the toolbar, to afterFirstLayout on a later turn of the event loop. Pointer
 * events come from the region and pass through cursorOverImage_ to the view, through the base
 * class to the toolbar's listener, and on to the input model.
 */
#include "desktop/remote/view_camera_page.h"

#include "common/ui_services.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/instance_services.h"
#include "desktop/session/kb_layout_type_chooser.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session/remote_status_overlay.h"
#include "desktop/session/remote_view.h"
#include "desktop/session_notices.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/window_helpers.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/window_facility.h"

#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

VelmoraImpl &core(AppInstance &app) { return app.platformFFI().ffiBind(); }

} // namespace

ViewCameraPage::ViewCameraPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController,
                               QWidget *parent)
    : SessionViewPage(instance, std::move(args), tabController, QStringLiteral("viewCameraBody"), parent) {
    setObjectName(QStringLiteral("viewCameraPage"));
    FFI &ffi = *ffi_;

    // Layers, bottom to top: the picture on black inside the focus node, the
    // quality monitor, the toolbar (added by its builder), all inside the
    // session's blockable overlay that also carries its dialogs.
    // No key handler: keys pressed over the camera reach nobody.
    focusNode_ = new QWidget(body_);
    focusNode_->setObjectName(QStringLiteral("rawkeyFocusNode"));
    // The node accepts focus by click but is skipped by the Tab key; takeFocus also sets it from
    // code.
    focusNode_->setFocusPolicy(Qt::ClickFocus);
    auto *focusLayout = new QVBoxLayout(focusNode_);
    focusLayout->setContentsMargins(0, 0, 0, 0);
    // Made before the view, which takes the region as an argument.
    region_ = new RawPointerMouseRegion(ffi.inputModel(), nullptr, focusNode_);
    view_ = new RemoteView(
        ffi, args_.id, region_, nullptr, [this] { return cursorOverImage_(); }, focusNode_, ImagePaintLook::camera);
    focusLayout->addWidget(view_);
    // The handler uses view_, so the subscription has to follow its creation.
    cursorOverImage_.subscribe(this, [this](const bool &) { view_->cursorOverImageChanged(); });
    region_->onEnter = [this] { onPointerEnter(); };
    region_->onExit = [this](QPointF pos) { onPointerLeave(pos); };
    region_->onPointerDown = [this](const PointerInput &) { takeFocus(); };
    const UiServices services = uiServicesOfCore(core(instance));
    statusOverlay_ = new RemoteStatusOverlay(
        ffi.qualityMonitorModel(), [services](const QString &k) { return services.tr(k); }, body_);
    notices_ = std::make_unique<SessionNotices>(ffi);
    overlayState_ = std::make_shared<BlockableOverlayState>();
    overlay_ = new BlockableOverlay(body_, overlayState_, this);
    // Installed after the layers exist, because a resize of the body leads to layoutLayers, which
    // uses focusNode_ and statusOverlay_ unchecked.
    body_->installEventFilter(this);

    // 2. and 3.
    ffi.imageModel()->addCallbackOnFirstImage([this](const QString &) { onFirstImage(); });
    // A copy is moved into start, since args_.id is still needed by afterFirstLayout and the
    // destructor. The kind is set here whatever the caller passed.
    StartArgs start = args_;
    start.kind = ConnType::viewCamera;
    ffi.start(std::move(start));

    // 5. to 10.
    enableSessionServices();
    overlayState_->applyFfi(dialogsOf(ffi));

    // This runs the page's virtual steps at once. Called from the base constructor, it could not
    // reach this class's overrides.
    followSessionStateFromNow();

    // 4., 9. and 11. once the page is laid out in its window.
    QTimer::singleShot(0, this, [this] { afterFirstLayout(); });
}

ViewCameraPage::~ViewCameraPage() {
    // The toolbar goes while the page it registered with is whole.
    delete toolbar_;
    // Cleared so that a layoutLayers call during the rest of the tear-down skips the deleted
    // toolbar.
    toolbar_ = nullptr;
    // take removes the entry, so it is asked once and the answer kept. A moved tab's entry of
    // false leaves the session open; with no entry the answer is true and it closes.
    const bool closeSession = CloseSessionOnDispose::of(instance_).take(args_.id);
    // The region is a child widget, destroyed only after this class's members are gone; a late
    // pointer event would otherwise call into them.
    region_->onEnter = {};
    region_->onExit = {};
    region_->onPointerDown = {};
    // The session's dialogs live in this page's overlay, which goes now.
    ffi_->dismissAllDialogs();
    // The session bundle can outlive the page while its tear-down runs, so callbacks and
    // connections that lead back here are cut first.
    ffi_->imageModel()->clearCallbacksOnFirstImage();
    disconnect(&ffi_->ffiModel(), nullptr, this, nullptr);
    endSession(closeSession);
}

void ViewCameraPage::afterFirstLayout() {
    FFI &ffi = *ffi_;
    if (ffi.closed()) return;
    // A page that is not inside a window yet is its own window(), and then there is nothing to
    // attach to.
    if (QWidget *w = window(); w && w != this) attachWindow(WindowFacility::of(*w));
    showConnectingBoxWhileWaiting();
    // A new tab gets the effects of a selection (current session, title,
    // unread count) although adding it did not run the hook.
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(args_.id);
    if (toolbarBuilder && !toolbar_) {
        toolbar_ = toolbarBuilder(*this);
        if (toolbar_) {
            // Qt hides a widget when its parent changes, hence the show. The layers were placed
            // before the toolbar existed, so layoutLayers runs again to raise it.
            toolbar_->setParent(body_);
            toolbar_->show();
            layoutLayers();
        }
    }
}

// The connections have this page as context and end with it, which matters when the window lives
// on after the tab is gone.
void ViewCameraPage::attachWindow(WindowFacility &w) {
    StateGlobal &state = instance_.stateGlobal();
    connect(&w, &WindowFacility::focused, this, [&state] { state.isFocused.set(true); });
    connect(&w, &WindowFacility::blurred, this, [&state] { state.isFocused.set(false); });
    connect(&w, &WindowFacility::minimized, this, [this] { WakelockManager::disable(instance_, wakelockKey_); });
    // A minimized window may come back maximized or restored, so both signals take the wakelock
    // again.
    connect(&w, &WindowFacility::maximized, this, [this] { WakelockManager::enable(instance_, wakelockKey_); });
    connect(&w, &WindowFacility::restored, this, [this] { WakelockManager::enable(instance_, wakelockKey_); });
    connect(&w, &WindowFacility::enteredFullScreen, this, [&state] { state.setFullscreen(true, false); });
    connect(&w, &WindowFacility::leftFullScreen, this, [&state] { state.setFullscreen(false, false); });
}

void ViewCameraPage::onFirstImage() {
    FFI &ffi = *ffi_;
    showKBLayoutTypeChooserIfNeeded(instance_, ffi.ffiModel().pi.platform, dialogsOf(ffi));
    // The core is asked whether it is recording; the page keeps no record of its own.
    ffi.recordingModel().updateStatus(core(instance_).sessionGetIsRecording(ffi.sessionId()));
}

void ViewCameraPage::renewOverlayState() {
    overlayState_ = std::make_shared<BlockableOverlayState>();
    // The overlay gets the new state before the dialogs are tied to it, so they appear in the
    // state being shown.
    overlay_->setState(overlayState_);
    overlayState_->applyFfi(dialogsOf(*ffi_));
}

void ViewCameraPage::takeFocus() {
    if (!focusNode_->hasFocus()) focusNode_->setFocus(Qt::MouseFocusReason);
}

void ViewCameraPage::onPointerEnter() {
    cursorOverImage_.set(true);
    notifyPointerOverImage(true);
    takeFocus();
    ffi_->inputModel().enterOrLeave(true);
}

void ViewCameraPage::onPointerLeave(QPointF windowPos) {
    // Runs before enterOrLeave(false) tells the input model that the pointer has left, and only
    // while the peer grants the keyboard permission.
    if (ffi_->ffiModel().keyboard()) ffi_->inputModel().tryMoveEdgeOnExit(windowPos);
    cursorOverImage_.set(false);
    notifyPointerOverImage(false);
    ffi_->inputModel().enterOrLeave(false);
}

void ViewCameraPage::layoutLayers() {
    const QRect r = body_->rect();
    focusNode_->setGeometry(r);
    statusOverlay_->setGeometry(r);
    // Raising in this order keeps the monitor above the picture and the toolbar above both;
    // toolbar_ is null until afterFirstLayout has built it.
    statusOverlay_->raise();
    if (toolbar_) toolbar_->raise();
}

} // namespace velmora
