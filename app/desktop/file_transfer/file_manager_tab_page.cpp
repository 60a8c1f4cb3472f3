/*
 * Hosts the peers' transfer pages of one window: a tab controller holds the list, a tab bar draws
 * it, and this widget reacts to what happens to it. Requests come in through the start arguments
 * or as window messages, and both end in addTab or in a tab that already exists. The controller's
 * removal callback hides and closes the window once the list is empty, so code that empties the
 * list on purpose first takes that callback away. Coroutines and stored lambdas hold the widget
 * weakly and test it again before use, because it can be destroyed while they wait.
 */
#include "desktop/file_transfer/file_manager_tab_page.h"

#include "common/window_names.h"
#include "common/window_position.h"
#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/session/audit_dialogs.h"
#include "desktop/tabs/close_confirm.h"
#include "desktop/tabs/sub_window_tabs.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/window_steps.h"
#include "generated_bridge/velmora_impl.h"
#include "models/event_fields.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "window_type.h"

#include <QDebug>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The filled shape marks the selected tab; the outline below marks the others.
const QByteArray kCopyIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2z"/></svg>)");
const QByteArray kCopyOutlineIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2zm0 16H8V7h11v14z"/></svg>)");

// The JSON of a message's argument, a text.
WindowArgs messageJson(const QVariant &argument) {
    if (argument.typeId() != QMetaType::QString) throw std::invalid_argument("the argument is not a JSON text");
    try {
        return parseJsonInput(argument.toString().toStdString());
    } catch (const std::exception &) {
        // A fixed text replaces the parser's own message, which may quote part of the input, and
        // arguments can carry passwords.
        throw std::invalid_argument("the argument is not valid JSON");
    }
}

// The argument object of a dock command: an object with a text "id".
WindowArgs dockCommandOf(const QVariant &argument) {
    // Each check throws std::invalid_argument, so a malformed command fails the call before
    // dockAnswer runs. The "command" field is not checked here: dockAnswer treats a missing or
    // non-text one as a plain query.
    WindowArgs j = messageJson(argument);
    if (!j.is_object()) throw std::invalid_argument("the argument is not a JSON object");
    if (!windowArgText(j, "id")) throw std::invalid_argument("the argument has no text id");
    return j;
}

// Data that cannot be decoded leaves the pixmap null, which gives an empty icon rather than an
// error.
QIcon svgIcon(const QByteArray &svg) {
    QPixmap pm;
    pm.loadFromData(svg, "SVG");
    return QIcon(pm);
}

} // namespace

// The order matters: the controller is registered and has its callbacks before the tab bar and the
// first page are built, since both are handed it. The message handler comes last, when there is a
// tab list for it to work on.
FileManagerTabPage::FileManagerTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent)
    : QWidget(parent), instance_(instance) {
    setObjectName(QStringLiteral("fileManagerTabPage"));
    // The theme's card colour behind the tab bar; each page paints its own body.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // Without a window id this stays -1; the page then takes no window messages, restores no
    // position, and hideNow falls back to the instance's own window.
    windowId_ = instance.windowId.value_or(-1);
    VelmoraImpl &core = impl();

    // 1. The window's tab list, found by type by every part of the window.
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::fileTransfer, BuildKind::fromCore(core));
    instance.registry().put<DesktopTabController>(controller_);
    instance.registry().put<SessionTabs>(controller_);
    QPointer<FileManagerTabPage> self(this);
    controller_->onSelected = [self](const QString &key) {
        if (self)
            self->instance_.window().setWindowTitle(getWindowNameWithId(self->impl(), key, WindowType::FileTransfer));
    };
    controller_->onRemoved = [self](int, const QString &) {
        if (self) self->onRemoveId();
    };

    DesktopTabOptions options;
    options.onWindowCloseButton = [self]() -> QCoro::Task<std::optional<bool>> {
        // Once the page is gone there is nothing left to ask about, so the close is allowed.
        if (!self) co_return std::optional<bool>(true);
        QCoro::Task<std::optional<bool>> ask = self->handleWindowCloseButton();
        const std::optional<bool> answer = co_await std::move(ask);
        co_return answer;
    };
    options.labelGetter = DesktopTab::tablabelGetter(core);
    options.selectedBorderColor = QColor(0xFF0071FF);
    options.tail = newConnectionButton(instance);
    DesktopTabServices services = subWindowTabServices(instance);
    TabWindowContext context;
    context.windowId = windowId_;
    context.windowType = windowTypeIndex(WindowType::FileTransfer);
    tabBar_ = new DesktopTab(*controller_, instance.windowFacility(), instance.stateGlobal(), std::move(options),
                             std::move(services), context, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabBar_);

    // The first tab; its link is docked exactly when the window was opened docked.
    try {
        // A failing first tab is only logged: construction goes on, so the window can still
        // receive a later request and open a tab for it.
        if (first) addTab(*first);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[FileTransfer] Failed to add the first tab: ") +
                                  QString::fromUtf8(e.what());
    }

    // 2. The window's messages, for the life of the window.
    if (instance.multiWindow && windowId_ >= 0) {
        instance.multiWindow->setMethodHandler(
            windowId_, [self](const QString &method, const QVariant &argument, int from) -> QCoro::Task<QVariant> {
                if (!self) co_return QVariant();
                QCoro::Task<QVariant> handle = self->windowMessage(method, argument, from);
                QVariant answer = co_await std::move(handle);
                co_return answer;
            });
        // The zero delay runs the restore from the event loop, after this constructor has
        // returned. With this page as the timer's context, the call is dropped if the page is
        // destroyed first.
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            runDetached(restoreWindowPosition(self->instance_, WindowType::FileTransfer, self->windowId_),
                        QStringLiteral("Failed to restore the window position: "));
        });
    }
}

FileManagerTabPage::~FileManagerTabPage() {
    // Both callbacks are emptied before the clear; otherwise removing the last tab would run
    // onRemoveId and try to hide and close the window in the middle of its destruction.
    controller_->onRemoved = {};
    controller_->onSelected = {};
    controller_->clear();
    // The entry is removed only while it still points to this controller, so one registered later
    // by another owner stays.
    if (instance_.registry().find<DesktopTabController>() == controller_.get())
        instance_.registry().remove<DesktopTabController>();
    instance_.registry().remove<SessionTabs>();
}

VelmoraImpl &FileManagerTabPage::impl() const { return instance_.platformFFI().ffiBind(); }

QList<FileManagerPage *> FileManagerTabPage::pages(const QString &id) const {
    QList<FileManagerPage *> out;
    // The match is on the page's own id. Tabs whose page is already gone or of another type cast
    // to null and are skipped.
    for (const auto &tab : controller_->state().tabs)
        if (auto *page = qobject_cast<FileManagerPage *>(tab.page.data()); page && page->id() == id) out << page;
    return out;
}

void FileManagerTabPage::bringToFront() { windowOnTop(instance_, windowId_); }

TransferDockLinkPtr FileManagerTabPage::dockLink(bool docked) {
    auto link = std::make_shared<TransferDockLink>(docked);
    // The lambda is stored in the link itself, so a shared pointer in its capture would form a
    // cycle and the link would never be freed.
    std::weak_ptr<TransferDockLink> weak = link;
    QPointer<FileManagerTabPage> self(this);
    link->open = [weak, self] {
        // The flag is cleared first, so a dock query that arrives once the window is shown already
        // gets the "window" phase.
        if (auto l = weak.lock()) l->docked.set(false);
        if (self) self->bringToFront();
    };
    return link;
}

void FileManagerTabPage::addTab(const StartArgs &request) {
    // A tab of the peer exists: it is only selected, and nothing of the new
    // request (password, token, paths) is applied.
    if (controller_->indexOf(request.id) >= 0) {
        controller_->jumpToByKey(request.id);
        return;
    }
    const QString id = request.id;
    TabInfo tab;
    tab.key = id;
    tab.label = id;
    tab.selectedIcon = svgIcon(kCopyIcon);
    tab.unselectedIcon = svgIcon(kCopyOutlineIcon);
    tab.closable = true;
    QPointer<FileManagerTabPage> self(this);
    tab.onTabCloseButton = [self, id] {
        if (self) runDetached(self->closeTab(id), QStringLiteral("[FileTransfer] close: "));
    };
    // The page is built before the controller learns of the tab. If its constructor throws, the
    // list is unchanged and the exception reaches the caller.
    tab.page = new FileManagerPage(instance_, request, controller_.get(), dockLink(request.dock));
    controller_->add(std::move(tab));
}

// The id is taken by value because the coroutine still needs it after the dialog, when the
// caller's string may be gone.
QCoro::Task<void> FileManagerTabPage::closeTab(QString id) {
    // An audited connection may first ask for its note; cancelling keeps the tab.
    QPointer<FileManagerTabPage> self(this);
    QCoro::Task<bool> audit = desktopTryShowTabAuditDialogCloseCancelled(id, QPointer(controller_.get()));
    const bool cancelled = co_await std::move(audit);
    if (self && !cancelled) controller_->closeBy(id);
}

// A request that is not docked undocks the peer's pages and shows the window before anything else.
// Dropped paths are then merged into an existing tab; without such a tab, or for a plain request,
// addTab decides.
void FileManagerTabPage::openOrReuse(const StartArgs &request, bool dropped) {
    const QString &id = request.id;
    const bool docked = request.dock;
    const QStringList paths = request.droppedFiles.value_or(QStringList());
    if (!docked) {
        for (FileManagerPage *page : pages(id)) page->dock().docked.set(false);
        bringToFront();
    }
    if (dropped) {
        for (const auto &tab : controller_->state().tabs) {
            auto *page = qobject_cast<FileManagerPage *>(tab.page.data());
            if (tab.key != id || !page) continue;
            // The old paths first, then the new ones; each path once.
            QStringList merged;
            QSet<QString> seen;
            // With a and b waiting and b and c arriving, the list becomes a, b, c: the second b is
            // already in the set.
            for (const QString &p : page->droppedFiles() + paths)
                if (!seen.contains(p)) {
                    seen.insert(p);
                    merged << p;
                }
            page->droppedFiles.set(merged);
            // A docked request leaves a docked tab hidden, but if the tab was already undocked its
            // window is raised so the new paths are seen.
            if (docked && !page->dock().docked()) bringToFront();
            controller_->jumpToByKey(id);
            return;
        }
    }
    addTab(request);
}

// Serves queries and commands alike. A query gets null for an unknown peer, the "window" phase
// once undocked, "opening" until the link has a snapshot function, and the snapshot's JSON after
// that. A command acts only on a docked tab and gets null.
QVariant FileManagerTabPage::dockAnswer(const WindowArgs &m) {
    const auto id = m.find("id");
    if (id == m.end() || !id->is_string()) return QVariant();
    const QList<FileManagerPage *> found = pages(QString::fromStdString(id->get<std::string>()));
    if (found.isEmpty()) return QVariant();
    FileManagerPage *page = found.front();
    TransferDockLink &link = page->dock();
    std::optional<QString> command;
    if (auto c = m.find("command"); c != m.end() && c->is_string())
        command = QString::fromStdString(c->get<std::string>());
    if (!link.docked()) {
        if (!command) return QVariant(QStringLiteral(R"({"phase":"window"})"));
        return QVariant();
    }
    if (command) {
        QString what = *command;
        if (what == QLatin1String("release")) {
            // A release must not cut off a running transfer. With phase "sending" it turns into
            // "open" and the tab moves to its window; with another phase, no phase or no snapshot
            // function it turns into "close".
            const bool sending = link.snapshot && link.snapshot().value("phase", std::string()) == "sending";
            what = sending ? QStringLiteral("open") : QStringLiteral("close");
        }
        if (what == QLatin1String("open")) {
            if (auto open = link.open) open();
        } else if (what == QLatin1String("close")) {
            // This goes straight to the controller, without the audit question that closeTab asks
            // first.
            controller_->closeBy(page->id());
        } else if (auto run = link.command) {
            // Other command words go unchanged to the link's own handler, and are dropped when
            // none is set.
            run(what);
        }
        return QVariant();
    }
    if (!link.snapshot) return QVariant(QStringLiteral(R"({"phase":"opening"})"));
    return QVariant(QString::fromStdString(link.snapshot().dump()));
}

QCoro::Task<QVariant> FileManagerTabPage::windowMessage(QString method, QVariant argument, int fromWindowId) {
    const bool quiet = method == QLatin1String("brisel_transfer_dock_query") ||
                       method == QLatin1String("brisel_transfer_dock_command") ||
                       method == QLatin1String("brisel_dropped_files");
    // Arguments carry passwords and connection tokens: the method only.
    if (!quiet)
        qDebug().noquote() << QStringLiteral("[FileTransfer] call ") + method + QStringLiteral(" from window ") +
                                  QString::number(fromWindowId) + QStringLiteral(" to ") + QString::number(windowId_);
    if (method == QLatin1String("brisel_transfer_dock_query")) {
        if (argument.typeId() != QMetaType::QString) co_return QVariant();
        WindowArgs m = WindowArgs::object();
        // A query's argument is the bare peer id, not JSON. Wrapping it in an object without
        // "command" lets dockAnswer take it as a query.
        m["id"] = argument.toString().toStdString();
        co_return dockAnswer(m);
    }
    if (method == QLatin1String("brisel_transfer_dock_command")) {
        dockAnswer(dockCommandOf(argument));
        co_return QVariant();
    }
    if (method == QLatin1String("new_file_transfer") || method == QLatin1String("brisel_dropped_files")) {
        // Both methods carry the same JSON request; the flag alone decides whether its paths are
        // merged into an existing tab. Bad JSON throws out of the coroutine to whoever awaits it.
        openOrReuse(fromWindowArgs(messageJson(argument), WindowType::FileTransfer),
                    method == QLatin1String("brisel_dropped_files"));
        co_return QVariant();
    }
    if (method == QLatin1String("active_session")) {
        // An argument that is not text, or a peer without a tab, answers false and leaves the
        // window where it is.
        const bool found = argument.typeId() == QMetaType::QString && controller_->jumpToByKey(argument.toString());
        if (found) bringToFront();
        co_return QVariant(found);
    }
    if (method == QLatin1String("onDestroy")) {
        // The window is already going away, so the tabs are dropped without onRemoveId hiding and
        // closing it again.
        clearWithoutCallback();
    } else if (method == QLatin1String("rebuild")) {
        emit instance_.rebuildRequested();
    }
    co_return QVariant();
}

void FileManagerTabPage::clearWithoutCallback() {
    auto removed = std::move(controller_->onRemoved);
    // A moved-from function is in an unspecified state, so it is emptied explicitly before the
    // clear. Putting the callback back afterwards matters because the window can be reused, and
    // its next last tab must close it again.
    controller_->onRemoved = {};
    controller_->clear();
    controller_->onRemoved = std::move(removed);
}

// The multi-window controller is tried first; if it throws, the failure is logged and the
// instance's own window is hidden instead.
void FileManagerTabPage::hideNow() {
    if (instance_.multiWindow && windowId_ >= 0 && instance_.multiWindow->hasWindow(windowId_)) {
        try {
            instance_.multiWindow->controller(windowId_).hide();
            return;
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[FileTransfer] Failed to hide the window: ") +
                                      QString::fromUtf8(e.what());
        }
    }
    if (instance_.hasWindow()) instance_.window().hide();
}

void FileManagerTabPage::onRemoveId() {
    // Runs after each removal, but goes on only when the last tab has left the list.
    if (controller_->length() > 0) return;
    hideNow();
    // The window's close goes through its tab bar, which tells the main
    // window that it was hidden; the main window reuses it for the next
    // transfer.
    closeWindowWhenNoTabIsLeft(this, instance_, *controller_);
}

QCoro::Task<std::optional<bool>> FileManagerTabPage::handleWindowCloseButton() {
    QPointer<FileManagerTabPage> self(this);
    TabCloseCancelled audit = [tabs = QPointer(controller_.get())](QString key) {
        return desktopTryShowTabAuditDialogCloseCancelled(std::move(key), tabs);
    };
    QCoro::Task<bool> asking = mayCloseAllTabs(instance_, *controller_, audit);
    const bool mayClose = co_await std::move(asking);
    // The page may have been destroyed while the questions were open; that case and a refusal both
    // answer false, and nothing is hidden or cleared.
    if (!self || !mayClose) co_return std::optional<bool>(false);
    // Hiding comes first, so the tabs are taken down off screen. They are cleared without the
    // callback because the true answer already lets the close proceed, and onRemoveId would start
    // a second one.
    hideNow();
    clearWithoutCallback();
    co_return std::optional<bool>(true);
}

} // namespace velmora
