/*
 * Builds the row widget shown for a peer's tab and, separately, that tab's popup menu. The face
 * keeps no copy of the connection's data: it subscribes to states registered under the peer id,
 * and a change leads to refresh, which looks them up again and redraws the badge. The menu is put
 * together anew on each call from what the session's model says at that moment. Its actions run
 * later, when the tab or window may be gone, so they hold guarded pointers and test them. Actions
 * that wait on a task close the menu themselves; the others are given a dismiss callback.
 */
#include "desktop/remote/tab_face.h"
#include "desktop/instance_services.h"

#include "common/shared_state.h"
#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/small_views.h"
#include "common/widgets/toast.h"
#include "desktop/remote/remote_page.h"
#include "desktop/remote/remote_tab_page.h"
#include "desktop/session/session_dialogs.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/toolbar/control_entries.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "desktop/widgets/popup_menu.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

namespace velmora {

namespace {

constexpr int kBadgeSize = 18;
constexpr qsizetype kFingerprintLine = 39;

UiServices servicesOf(AppInstance &app) { return uiServicesOfCore(app.core()); }

// Reads the state at the moment of the call, so a fingerprint that arrives late is still found. A
// peer with no registered state gives an empty string, which fingerprintText turns into "N/A".
QString fingerprintOf(AppInstance &app, const QString &peerId) {
    RegistryTags tags(app.registry());
    auto *fp = tags.lookup<FingerprintState::Observable>(FingerprintState::tag(peerId));
    return fp ? (*fp)() : QString();
}

} // namespace

QString fingerprintText(const QString &fingerprint) {
    if (fingerprint.isEmpty()) return QStringLiteral("N/A");
    // A text of 40 characters or fewer has nothing after the dropped character, so it stays whole.
    // One of 79 becomes 39 characters, a line break and the 39 from index 40 on; index 39 is
    // dropped without looking at what it holds.
    if (fingerprint.size() <= kFingerprintLine + 1) return fingerprint;
    return fingerprint.left(kFingerprintLine) + QLatin1Char('\n') + fingerprint.mid(kFingerprintLine + 1);
}

// The two values are joined as they stand, so "secure" with an empty direct value gives
// ":/assets/secure.svg". refresh calls this only for a valid connection type.
QString connectionBadgeAsset(const QString &secure, const QString &direct) {
    return QStringLiteral(":/assets/") + secure + direct + QStringLiteral(".svg");
}

// icon and label may be null and are then left out. Those given become children of this face
// through the layout, and the stretches at both ends keep the row centred.
RemoteTabFace::RemoteTabFace(AppInstance &app, QString peerId, QWidget *icon, QWidget *label, QWidget *parent)
    : QWidget(parent), app_(&app), peerId_(std::move(peerId)), badge_(new QLabel(this)) {
    setObjectName(QStringLiteral("remoteTabFace"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addStretch(1);
    if (icon) row->addWidget(icon, 0, Qt::AlignVCenter);
    badge_->setObjectName(QStringLiteral("connectionBadge"));
    badge_->setFixedSize(kBadgeSize, kBadgeSize);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    if (label) row->addWidget(label, 0, Qt::AlignVCenter);
    // The peer's states should be registered before the face is made: one that is missing here is
    // not subscribed to later.
    RegistryTags tags(app.registry());
    // The unread chat messages of the peer; the badge follows the count itself.
    unread_ = unreadMessageCountBuilder(
        tags.lookup<UnreadChatCountState::Observable>(UnreadChatCountState::tag(peerId_)), 16, 10, this);
    unread_->setObjectName(QStringLiteral("unreadChatBadge"));
    row->addWidget(unread_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // One generic handler serves all four subscriptions, whatever type their values have; the
    // value passed in is ignored because refresh reads everything itself.
    auto follow = [this](const auto &) { refresh(); };
    if (auto *type = tags.lookup<ConnectionType>(ConnectionTypeState::tag(peerId_))) {
        type->secure.subscribe(this, follow);
        type->direct.subscribe(this, follow);
        type->streamType.subscribe(this, follow);
    }
    if (auto *fp = tags.lookup<FingerprintState::Observable>(FingerprintState::tag(peerId_)))
        fp->subscribe(this, follow);
    onRebuild(this, [this] { refresh(); });
    refresh();
}

void RemoteTabFace::refresh() {
    if (!app_) return;
    AppInstance &app = *app_;
    RegistryTags tags(app.registry());
    // Looked up on each run instead of kept from the constructor, so a state that has left the
    // registry hides the badge and no stale pointer is used.
    auto *type = tags.lookup<ConnectionType>(ConnectionTypeState::tag(peerId_));
    const bool valid = type && type->isValid();
    badge_->setVisible(valid);
    if (valid) {
        const UiServices ui = servicesOf(app);
        // Both states are strings because they also form the asset's name; the text needs them as
        // flags, so one is compared with "secure" and the other tested for being empty.
        const QString text = getConnectionText(ui, type->secure() == QLatin1String("secure"), type->direct().isEmpty(),
                                               type->streamType());
        const QString asset = connectionBadgeAsset(type->secure(), type->direct());
        // A pixmap does not tell which file it came from, so the path is kept beside it as a
        // property.
        badge_->setProperty("asset", asset);
        // The screen's scale goes into the request: at a ratio of 2 the 18-pixel badge is drawn
        // from 36 device pixels and stays sharp.
        badge_->setPixmap(QIcon(asset).pixmap(QSize(kBadgeSize, kBadgeSize), devicePixelRatioF()));
        badge_->setToolTip(text + QLatin1Char('\n') + ui.tr(QStringLiteral("Fingerprint")) + QStringLiteral(":\n") +
                           fingerprintText(fingerprintOf(app, peerId_)));
    }
}

// ---------------------------------------------------------------- context menu

namespace {

// Closes the tab's menu once the action that chose to wait has finished.
void closeMenu(QPointer<ConnectionTabPage> host) {
    // The window, its tab bar or the menu may have gone while the action waited, so each is tested
    // before the next is reached.
    if (host && host->tabBar() && host->tabBar()->rightMenu()) host->tabBar()->rightMenu()->close();
}

} // namespace

QWidget *remoteTabMenu(ConnectionTabPage &host, const QString &key) {
    SessionViewPage *page = host.sessionPageOf(key);
    if (!page) return nullptr;
    FFI &ffi = page->ffi();
    FfiModel &m = ffi.ffiModel();
    // Until the peer has described itself there is nothing to offer.
    if (!m.pi.infoReceived) return nullptr;
    AppInstance &app = ffi.instance();
    const UiServices ui = servicesOf(app);
    // The references above serve only while the menu is being built; the actions capture these
    // guarded pointers, which turn null when their object is destroyed.
    QPointer<ConnectionTabPage> self(&host);
    QPointer<SessionViewPage> pageRef(page);
    QPointer<FFI> weak(&ffi);
    auto dismiss = [self] { closeMenu(self); };
    std::vector<std::shared_ptr<MenuEntryBase>> entries;

    // Without a toolbar this is false, so the entry reads "Hide Toolbar" and choosing it merely
    // closes the menu.
    const bool hidden = page->toolbar() && page->toolbar()->state().hide();
    entries.push_back(MenuEntryButton::create(
        MenuEntryButton::text(ui.tr(hidden ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"))),
        [self, pageRef] {
            // The coroutine lambda captures nothing and takes its values as parameters: parameters
            // are copied into the coroutine's frame, while captures would die with the lambda
            // object at the first suspension. The other waiting actions below follow the same
            // pattern.
            auto run = [](QPointer<ConnectionTabPage> h, QPointer<SessionViewPage> p) -> QCoro::Task<void> {
                if (p && p->toolbar()) {
                    auto flip = p->toolbar()->state().switchHide(p->ffi().sessionId());
                    co_await flip;
                }
                closeMenu(h);
            };
            runDetached(run(self, pageRef), QStringLiteral("toolbar: "));
        }));
    // A lone tab gets no such entry, since moving it would just trade one window for another.
    if (host.controller().state().tabs.size() > 1) {
        // Put together now, so the action needs no page later. The order is window id, tab key,
        // session id, window type: window 2 with key "123" starts as "2,123,".
        const QString argument = QString::number(host.windowId()) + QLatin1Char(',') + key + QLatin1Char(',') +
                                 ffi.sessionId().toString(QUuid::WithoutBraces) + QLatin1Char(',') +
                                 windowTypeName(host.windowType());
        QPointer<AppInstance> window(&app);
        entries.push_back(MenuEntryButton::create(
            MenuEntryButton::text(ui.tr(QStringLiteral("Move tab to new window"))), [self, window, argument] {
                auto run = [](QPointer<ConnectionTabPage> h, QPointer<AppInstance> a,
                              QString arg) -> QCoro::Task<void> {
                    if (a && a->multiWindow && h) {
                        auto sent = a->multiWindow->invokeMethod(0, QStringLiteral("move_tab_to_new_window"), arg,
                                                                 h->windowId());
                        co_await sent;
                    }
                    closeMenu(h);
                };
                runDetached(run(self, window, argument), QStringLiteral("moving a tab: "));
            }));
    }
    // A camera is only watched: nothing of the menu acts on the peer's desktop.
    const bool camera = host.pageKind() == SessionTabPage::Kind::viewCamera;
    const QString platform = m.pi.platform;
    // Needs both the peer's permission and one of three platform names, compared exactly; an
    // Android peer gets no restart entry.
    if (!camera && m.permission(QStringLiteral("restart")) &&
        (platform == QLatin1String("Linux") || platform == QLatin1String("Windows") ||
         platform == QLatin1String("Mac OS")))
        entries.push_back(MenuEntryButton::create(
            MenuEntryButton::text(ui.tr(QStringLiteral("Restart remote device"))),
            [weak, key] {
                // The peer's description is read when the entry is chosen, so the dialog gets the
                // current one.
                if (weak) showRestartRemoteDevice(weak->ffiModel().pi, key, *weak);
            },
            true, dismiss));
    // These entries send input to the peer, so they need the keyboard permission and a session
    // that is not view-only, as both stand when the menu opens.
    if (!camera && m.keyboard() && !m.viewOnly) {
        entries.push_back(toolbar::RemoteMenuEntry::insertLock(ffi, dismiss));
        if (platform == QLatin1String("Linux") || m.pi.sasEnabled)
            entries.push_back(toolbar::RemoteMenuEntry::insertCtrlAltDel(ffi, dismiss));
    }
    // The toolbar entry is always present, so the divider never comes first.
    entries.push_back(MenuEntryDivider::create());
    const QString peerId = key;
    entries.push_back(MenuEntryButton::create(
        MenuEntryButton::text(ui.tr(QStringLiteral("Copy Fingerprint"))),
        [self, peerId] {
            if (!self) return;
            AppInstance *a = nullptr;
            // The page is looked up again by its id, as the tab may have closed since the menu was
            // built; in that case nothing is copied.
            if (SessionViewPage *p = self->sessionPageOf(peerId)) a = &p->ffi().instance();
            if (a) onCopyFingerprint(self->window(), servicesOf(*a), fingerprintOf(*a, peerId));
        },
        true, dismiss));
    entries.push_back(MenuEntryButton::create(MenuEntryButton::text(ui.tr(QStringLiteral("Close"))), [self, key] {
        auto run = [](QPointer<ConnectionTabPage> h, QString k) -> QCoro::Task<void> {
            // Stays false when no audit hook is set or when the dialog throws, so neither keeps
            // the tab from closing; only an answer of true does.
            bool cancelled = false;
            if (h && h->tryShowAuditDialogCloseCancelled) {
                try {
                    auto ask = h->tryShowAuditDialogCloseCancelled(k);
                    cancelled = co_await ask;
                } catch (const std::exception &e) {
                    qDebug().noquote() << QStringLiteral("Failed to show audit dialog: ") + QString::fromUtf8(e.what());
                }
            }
            // A cancelled close leaves the menu open.
            if (!h || cancelled) co_return;
            // k is the coroutine's own copy, so closeBy still has a valid key even if closing the
            // menu destroys the entry that held it.
            closeMenu(h);
            h->controller().closeBy(k);
        };
        runDetached(run(self, key), QStringLiteral("closing a tab: "));
    }));

    // The session windows' tab menus: a taller divider and their own blue.
    MenuConfig conf;
    conf.height = 20;
    conf.dividerHeight = 12;
    // QColor ignores the alpha byte when built from a number like this, so the colour is opaque in
    // either case.
    conf.commonColor = QColor(0xFF2C8CFF);
    return menuPanel(QStringLiteral("remoteTabMenu"), std::move(entries), conf);
}

} // namespace velmora
