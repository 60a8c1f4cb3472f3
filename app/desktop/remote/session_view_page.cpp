#include "desktop/remote/session_view_page.h"

#include "common/shared_state.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session_notices.h"
#include "desktop/toolbar/control_entries.h"
#include "desktop/toolbar/privacy_entries.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/window_helpers.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QPalette>

namespace velmora {

namespace {

VelmoraImpl &core(AppInstance &app) { return app.platformFFI().ffiBind(); }

QString sidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

// How long after a privacy-mode switch a new first picture keeps the session's dialogs.
constexpr qint64 kPrivacySwitchKeepsDialogsMs = 3000;

} // namespace

CloseSessionOnDispose &CloseSessionOnDispose::of(AppInstance &app) {
    if (auto *m = app.registry().find<CloseSessionOnDispose>()) return *m;
    return *app.registry().put<CloseSessionOnDispose>(std::make_shared<CloseSessionOnDispose>());
}

// ---------------------------------------------------------------- bundle

RemotePageBundle::RemotePageBundle(AppInstance &instance, QUuid sessionId, SessionViewPage *page)
    : FFI(instance, sessionId), page_(page) {}

QSizeF RemotePageBundle::windowViewSize() const {
    // The canvas takes the window's size and removes the border and the tab
    // bar; hand it the size that leaves exactly the area the page paints in.
    QWidget *view = page_ ? page_->viewArea() : nullptr;
    if (!view) return {};
    auto *c = const_cast<RemotePageBundle *>(this)->canvasModel();
    const double dx = c ? c->leftToEdge() + c->rightToEdge() : 0;
    const double dy = c ? c->topToEdge() + c->bottomToEdge() : 0;
    return QSizeF(view->width() + dx, view->height() + dy);
}

double RemotePageBundle::devicePixelRatio() const {
    QWidget *view = page_ ? page_->viewArea() : nullptr;
    return view ? view->devicePixelRatioF() : 1.0;
}

// ---------------------------------------------------------------- page

SessionViewPage::SessionViewPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController,
                                 const QString &bodyName, QWidget *parent)
    : QWidget(parent), instance_(instance), args_(std::move(args)), tabController_(tabController),
      wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    RegistryTags tags(instance.registry());
    initSharedStates(tags, args_.id);

    const QUuid sessionId = args_.sessionId ? QUuid::fromString(*args_.sessionId) : QUuid();
    ffi_ = std::make_shared<RemotePageBundle>(instance, sessionId, this);
    instance.registry().put<FFI>(ffi_, args_.id);

    body_ = new QWidget;
    body_->setObjectName(bodyName);
    body_->setAutoFillBackground(true);
    QPalette pal = body_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    body_->setPalette(pal);
}

// The pages tear their session down themselves; the notices go there too.
SessionViewPage::~SessionViewPage() = default;

void SessionViewPage::enableSessionServices() {
    FFI &ffi = *ffi_;
    WakelockManager::enable(instance_, wakelockKey_);
    ffi.ffiModel().updateEventListener(ffi.sessionId(), args_.id);
    runDetached(ffi.qualityMonitorModel().checkShowQualityMonitor(), QStringLiteral("quality monitor: "));
    dialogsOf(ffi).loadMobileActionsOverlayVisible();
}

void SessionViewPage::followSessionStateFromNow() {
    FfiModel &model = ffi_->ffiModel();
    connect(&model, &FfiModel::changed, this, [this] { followSessionState(); });
    model.waitingForImage.subscribe(this, [this](const bool &) { followSessionState(); });
    followSessionState();
}

void SessionViewPage::endSession(bool closeSession) {
    runDetached(disposeSession(ffi_, QPointer<AppInstance>(&instance_), args_.id, wakelockKey_, !closeSession,
                               sessionPageKind()),
                QStringLiteral("page tear-down: "));
    // The pending part of the tear-down owns the bundle from here.
    notices_.reset();
}

void SessionViewPage::showConnectingBoxWhileWaiting() {
    FFI &ffi = *ffi_;
    if (!ffi.ffiModel().waitingForImage()) return;
    QPointer<FFI> bundle(ffi_.get());
    try {
        dialogsOf(ffi).showLoading(QStringLiteral("Connecting..."), [bundle] {
            if (bundle) bundle->closeConnection();
        });
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to show the connecting box: ") + QString::fromUtf8(e.what());
    }
}

void SessionViewPage::followSessionState() {
    FFI &ffi = *ffi_;
    const auto &m = ffi.ffiModel();
    const bool live = m.pi.infoReceived && !m.waitingForImage();
    // Until the first frame the view takes no pointer input.
    region_->setAttribute(Qt::WA_TransparentForMouseEvents, !live);
    if (live && !frameShown_) {
        // A fresh picture: the connecting box and whatever the wait showed go,
        // with the overlay that held them. A privacy-mode switch restarts the
        // peer's picture too; the box it brought stays for a moment.
        if (toolbar::PrivacyModeSwitchTime::of(instance_).msSinceSwitch() > kPrivacySwitchKeepsDialogsMs) {
            ffi.dismissAllDialogs();
            renewOverlayState();
        }
    }
    const bool liveChanged = live != frameShown_;
    frameShown_ = live;
    afterFrameShownFollowed(liveChanged);
    if (m.pi.infoReceived && !peerInfoSeen_) {
        peerInfoSeen_ = true;
        // The toolbar checks its place again now that the peer is known.
        if (RemoteToolbar *bar = toolbar()) bar->updateConfiguration();
        onPeerKnown();
        if (onPeerInfo) onPeerInfo();
    } else if (!m.pi.infoReceived) {
        peerInfoSeen_ = false;
    }
}

void SessionViewPage::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    overlay_->setGeometry(rect());
}

bool SessionViewPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == body_ && event->type() == QEvent::Resize) layoutLayers();
    return QWidget::eventFilter(watched, event);
}

std::optional<int> SessionViewPage::currentDisplay() const {
    const auto &pi = ffi().ffiModel().pi;
    if (!pi.infoReceived) return std::nullopt;
    return pi.currentDisplay;
}

QCoro::Task<void> SessionViewPage::disposeSession(std::shared_ptr<FFI> owned, QPointer<AppInstance> app, QString peerId,
                                                  QString wakelockKey, bool keepSession, Kind kind) {
    const bool closeSession = !keepSession;
    if (!app) co_return;
    const QUuid sid = owned->sessionId();
    const bool camera = kind == Kind::viewCamera;
    // A consent given for this session ends with it.
    if (!camera) toolbar::clearWaylandKeyboardPromptSuppressedForConnection(*app, sidText(sid));
    qDebug().noquote() << (camera ? QStringLiteral("VIEW CAMERA PAGE dispose session ")
                                  : QStringLiteral("REMOTE PAGE dispose session ")) +
                              sidText(sid) + QStringLiteral(" ") + peerId;
    // The window keeps the bundle while the session closes and its textures
    // are withdrawn: when the window goes first, the bundle goes with it and
    // the rest here is skipped.
    const QString holdTag = QStringLiteral("disposing:") + sidText(sid);
    app->registry().put<FFI>(owned, holdTag);
    std::weak_ptr<FFI> weak = owned;
    FFI *raw = owned.get();
    auto alive = [&] { return app && !weak.expired(); };
    try {
        if (camera && closeSession) raw->inputModel().enterOrLeave(false);
        else if (!camera) runDetached(core(*app).hostStopSystemKeyPropagate(true), QStringLiteral("key propagation: "));
        raw->onPasteProgress = {};
        raw->onPasteFiles = {};
        dialogsOf(*raw).hideMobileActionsOverlay();
        raw->imageModel()->disposeImage();
        raw->cursorModel()->disposeImages();
        // The bundle stops taking stream items at once; the core session
        // closes (unless the tab moved) before the textures are withdrawn,
        // so nothing draws into them meanwhile.
        owned.reset();
        co_await raw->close(closeSession);
        if (!alive()) co_return;
        raw->dismissAllDialogs();
        // The withdrawal waits for the core to stop drawing into the
        // textures. The window's registry keeps the bundle meanwhile (under
        // holdTag), never this task: a window that goes first takes its
        // bundle along before the core binding the bundle talks through, and
        // the withdrawal goes on with the textures and their renderers only.
        const std::shared_ptr<WindowPictureServices> renderers = WindowPictureServices::of(*app);
        if (TextureModel *textures = raw->textureModel()) {
            if (camera) co_await textures->onViewCameraPageDispose(closeSession);
            else co_await textures->onRemotePageDispose(closeSession);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to close the session of ") + peerId + QStringLiteral(": ") +
                                  QString::fromUtf8(e.what());
    }
    if (!alive()) co_return;
    WakelockManager::disable(*app, wakelockKey);
    // A new tab of the same peer may have registered its own bundle and
    // states meanwhile; those stay.
    InstanceRegistry &registry = app->registry();
    if (registry.find<FFI>(peerId) == raw) {
        registry.remove<FFI>(peerId);
        RegistryTags tags(registry);
        removeSharedStates(tags, peerId);
    }
    registry.remove<FFI>(holdTag);
}

void SessionViewPage::registerPointerOverImage(const QString &key, std::function<void(bool over)> callback) {
    pointerOverImageKey_ = key;
    pointerOverImageCallback_ = std::move(callback);
}

void SessionViewPage::removePointerOverImage(const QString &key) {
    if (key != pointerOverImageKey_) return;
    pointerOverImageKey_.clear();
    pointerOverImageCallback_ = {};
}

void SessionViewPage::notifyPointerOverImage(bool over) {
    // A failing listener must not break the page's own pointer handling.
    auto callback = pointerOverImageCallback_;
    if (!callback) return;
    try {
        callback(over);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to report the pointer over the image: ") +
                                  QString::fromUtf8(e.what());
    }
}

} // namespace velmora
