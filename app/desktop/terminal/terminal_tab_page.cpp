/*
 * Runs a window of remote terminal tabs, where several tabs may share one peer and its session.
 * The key "<peer id>_<terminal id>" links the parts: the peer leads to the session, the number to
 * the model in it. The first request, the add button, the shortcut, the menu and messages from
 * other windows all end in createTerminalTab. closeTab asks for the audit note, applies the rule
 * for the remote terminal and then removes the tab; closeAllTabs does the batch. Blocked clipboard
 * writes go from a page to the coordinator and on to a notice with two buttons.
 */
#include "desktop/terminal/terminal_tab_page.h"
#include "desktop/instance_services.h"

#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/svg_icon.h"
#include "common/window_names.h"
#include "common/window_position.h"
#include "desktop/session/audit_dialogs.h"
#include "desktop/tabs/close_confirm.h"
#include "desktop/tabs/sub_window_tabs.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/terminal/terminal_connection_manager.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/window_steps.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/terminal_clipboard_writer.h"
#include "models/terminal_model.h"
#include "models/velmora_terminal.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "window_type.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace velmora {

namespace {

void log(const QString &line) { qDebug().noquote() << line; }

// Local option that keeps the answer given in the clipboard notice: "Y" from Enable, "N" from
// Decline.
const QString kClipboardOption = QStringLiteral("allow-terminal-clipboard-write");
// Toggle of a session, switched in the tab menu and read by closeTerminalSessionIfNeeded to decide
// whether a remote terminal outlives its tab.
const QString kPersistentToggle = QStringLiteral("terminal-persistent");

const QByteArray kTerminalIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2zM6.5 16.5 5 15l3-3-3-3 1.5-1.5L11 12l-4.5 4.5zM19 17h-7v-2h7v2z"/></svg>)");
const QByteArray kTerminalOutlineIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2zm0 14H4V6h16v12zM6.5 16.5 5 15l3-3-3-3 1.5-1.5L11 12l-4.5 4.5zM18 16h-6v-2h6v2z"/></svg>)");
const QByteArray kCopyIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2zm0 16H8V7h11v14z"/></svg>)");

} // namespace

// Splits at the last underscore, so a peer id may contain underscores itself: "lab_pc_3" gives
// "lab_pc" and 3. A key with no underscore, with nothing before it, or with no whole number after
// it gives nullopt, and callers must handle that.
std::optional<std::pair<QString, int>> TerminalTabPage::parseTabKey(const QString &key) {
    const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
    if (at <= 0) {
        log(QStringLiteral("[TerminalTabPage] Invalid tabKey format: ") + key);
        return std::nullopt;
    }
    bool ok = false;
    const int id = key.mid(at + 1).toInt(&ok);
    if (!ok) {
        log(QStringLiteral("[TerminalTabPage] Invalid terminalId in tabKey: ") + key);
        return std::nullopt;
    }
    return std::pair(key.left(at), id);
}

// The inverse of parseTabKey; the two must change together, since sessions, labels and tab counts
// are all derived from the key.
QString TerminalTabPage::tabKeyOf(const QString &peerId, int terminalId) {
    return peerId + QLatin1Char('_') + QString::number(terminalId);
}

// Sets up the tab list and its callbacks before the bar is built, and the bar before the first
// tab, because adding a tab already uses them. The key filter and the message handler wait for the
// first showEvent.
TerminalTabPage::TerminalTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent)
    : QWidget(parent), instance_(instance) {
    setObjectName(QStringLiteral("terminalTabPage"));
    // -1 stands for a page without a window id; showEvent and closeWindow then leave the
    // multi-window interface alone.
    windowId_ = instance.windowId.value_or(-1);
    VelmoraImpl &core = impl();

    // 1. The window's tab list, found by the shared close-connection code.
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::terminal, BuildKind::fromCore(core));
    // One controller is registered under two types, so code that looks for either finds the same
    // tab list. The destructor takes both entries out again.
    instance.registry().put<DesktopTabController>(controller_);
    instance.registry().put<SessionTabs>(controller_);
    // Closing an audited connection's tab may first ask for its note.
    QPointer<DesktopTabController> tabs(controller_.get());
    tryShowAuditDialogCloseCancelled = [tabs](QString key) {
        return desktopTryShowTabAuditDialogCloseCancelled(std::move(key), tabs);
    };
    controller_->onSelected = [this](const QString &key) {
        // A tab's key names its terminal too; the title names the peer. The
        // page of a new tab reports its peer id itself.
        QString peer = key;
        // The argument may be a tab key or, from TerminalPage::afterFirstFrame, a bare peer id.
        // Only a key present in the list is parsed; a peer id such as "lab_7" would otherwise lose
        // its end and the title would name "lab".
        if (controller_->indexOf(key) >= 0)
            if (const auto parsed = parseTabKey(key)) peer = parsed->first;
        instance_.window().setWindowTitle(getWindowNameWithId(impl(), peer, WindowType::Terminal));
    };
    // The page's own callbacks capture it directly, so the destructor empties them before it
    // clears the list.
    controller_->onRemoved = [this](int, const QString &key) { onTabRemoved(key); };
    QPointer<TerminalTabPage> self(this);
    controller_->onCloseWindowFromConnection = [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto close = self->closeWindowFromConnection();
        co_await close;
    };

    // The bar: tabs, the tab menu, the add button.
    const UiServices ui = uiServicesOfCore(core);
    DesktopTabOptions options;
    options.onWindowCloseButton = [this]() { return handleWindowCloseButton(); };
    // A tab's label is its key, "<peer id>_<terminal id>": it reads as the
    // peer's label and the terminal's number, read anew as the alias or the
    // host changes.
    options.labelGetter = [this](const QString &key) { return terminalTabLabel(key); };
    options.selectedBorderColor = QColor(0xFF0071FF);
    options.tabMenuBuilder = [this](const QString &key) { return tabMenu(key); };
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("terminalAddTab"));
    add->setText(QStringLiteral("+"));
    liveToolTip(ui, add, QStringLiteral("New tab"));
    add->setAutoRaise(true);
    // Typing belongs to the terminal: a space must never press the button.
    add->setFocusPolicy(Qt::NoFocus);
    connect(add, &QToolButton::clicked, this, [this] { addNewTerminalForCurrentPeer(); });
    options.tail = add;
    DesktopTabServices services = subWindowTabServices(instance);
    services.translate = [ui](const QString &k) { return ui.tr(k); };
    TabWindowContext context;
    context.windowId = windowId_;
    context.windowType = windowTypeIndex(WindowType::Terminal);
    tabBar_ = new DesktopTab(*controller_, instance.windowFacility(), instance.stateGlobal(), std::move(options),
                             std::move(services), context, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(tabBar_);

    // 2. The first tab.
    if (first) {
        try {
            int terminalId = 0;
            if (first->terminalId) {
                terminalId = *first->terminalId;
                // The counter must stay above each number in use, or a later new tab would get the
                // key of an existing one. A first tab with number 4 moves it to at least 5.
                nextTerminalId_ = std::max(nextTerminalId_, terminalId + 1);
            } else {
                terminalId = nextTerminalId_++;
            }
            createTerminalTab(first->id, terminalId, *first);
        } catch (const std::exception &e) {
            // A first tab that cannot be made is logged and the window is still built, with an
            // empty bar.
            log(QStringLiteral("[TerminalTabPage] Failed to add the first tab: ") + QString::fromUtf8(e.what()));
        }
    }

    // The notice's buttons follow the coordinator, so both are disabled while the action of one of
    // them is running.
    connect(&clipboardNotice_, &TerminalClipboardNoticeCoordinator::changed, this, [this] {
        if (!noticeView_) return;
        for (auto *button : noticeView_->findChildren<QPushButton *>())
            button->setEnabled(clipboardNotice_.actionsEnabled());
    });
}

// The callbacks are emptied before clear(), since each removal would otherwise call onTabRemoved
// on a page being destroyed and could ask for the window to close.
TerminalTabPage::~TerminalTabPage() {
    if (keyFilterInstalled_) qApp->removeEventFilter(this);
    clipboardNotice_.clear();
    delete noticeView_;
    controller_->onRemoved = {};
    controller_->onSelected = {};
    controller_->onCloseWindowFromConnection = {};
    controller_->clear();
    // Removes the entry only while it still points at this page's controller, so a controller
    // registered since then by someone else stays.
    if (instance_.registry().find<DesktopTabController>() == controller_.get())
        instance_.registry().remove<DesktopTabController>();
    instance_.registry().remove<SessionTabs>();
}

VelmoraImpl &TerminalTabPage::impl() const { return instance_.platformFFI().ffiBind(); }

// Runs its setup on the first show only; hiding and showing the window again must not install the
// filter or the handler twice.
void TerminalTabPage::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    if (shownOnce_) return;
    shownOnce_ = true;
    // 3. Tab shortcuts ahead of the focused view, and the window's messages.
    qApp->installEventFilter(this);
    keyFilterInstalled_ = true;
    if (instance_.multiWindow && windowId_ >= 0) {
        QPointer<TerminalTabPage> self(this);
        // The handler can be called after the page is gone, so it holds a weak pointer and then
        // answers with an empty value.
        instance_.multiWindow->setMethodHandler(
            windowId_, [self](const QString &method, const QVariant &argument, int from) -> QCoro::Task<QVariant> {
                if (!self) co_return QVariant();
                QVariant answer = co_await self->windowMessage(method, argument, from);
                co_return QVariant(answer);
            });
    }
}

void TerminalTabPage::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // The notice floats over the page outside the layout, so it has to be placed by hand after
    // each resize.
    placeNotice();
}

TerminalPage *TerminalTabPage::pageOf(const QString &key) const {
    return qobject_cast<TerminalPage *>(controller_->pageOf(key));
}

std::shared_ptr<FFI> TerminalTabPage::sessionOfPeer(const QString &peerId) const {
    return TerminalConnectionManager::of(instance_).getExistingConnection(peerId);
}

// Compares the parsed peer id and not a prefix of the key, so tabs of "lab_pc" are not counted for
// "lab".
int TerminalTabPage::tabCountOfPeer(const QString &peerId) const {
    int n = 0;
    for (const auto &tab : controller_->state().tabs)
        if (auto parsed = parseTabKey(tab.key); parsed && parsed->first == peerId) ++n;
    return n;
}

// ---- tabs -----------------------------------------------------------------------

QString TerminalTabPage::terminalTabLabel(const QString &key) {
    // For "lab_3" the label is the peer's label followed by " #3". A key that cannot be parsed is
    // shown as it is.
    const auto parsed = parseTabKey(key);
    if (!parsed) return key;
    return DesktopTab::tablabelGetter(impl())(parsed->first) + QStringLiteral(" #") + QString::number(parsed->second);
}

// Puts a terminal of the peer into the tab list. A new key gets a page, and with it a hold on the
// peer's session; a key already listed gets none.
void TerminalTabPage::createTerminalTab(const QString &peerId, int terminalId, const StartArgs &connection) {
    // A reused window starts afresh: the tabs closed before keep no terminal
    // of the new ones alive.
    closingAll_ = false;
    const QString key = tabKeyOf(peerId, terminalId);
    TabInfo tab;
    tab.key = key;
    tab.label = key;
    const QColor iconColor = palette().color(QPalette::WindowText);
    tab.selectedIcon = svgIcon(kTerminalIcon, iconColor);
    tab.unselectedIcon = svgIcon(kTerminalOutlineIcon, iconColor);
    tab.closable = true;
    QPointer<TerminalTabPage> self(this);
    // The button's callback holds a weak pointer and a copy of the key, and the close runs
    // detached because it may wait for the audit dialog.
    tab.onTabCloseButton = [self, key] {
        if (self) runDetached(self->closeTab(key), QStringLiteral("[TerminalTabPage] close: "));
    };
    // The key is already in the list, so the controller gets the tab without a page. Making a
    // second TerminalPage here would register another model under the same terminal number.
    if (controller_->indexOf(key) >= 0) {
        controller_->add(std::move(tab));
        return;
    }
    const TerminalClipboardSource source{peerId, key, terminalId};
    TerminalPage::ClipboardCallback blocked;
    // Whether a page reports blocked writes is decided once, when it is made. If requests cannot
    // be handled now, the callback stays empty, and a later change of the option does not add it
    // to this page.
    if (canHandleClipboardWriteRequest())
        blocked = [self, source](const QString &text) {
            if (self) self->handleClipboardWriteBlocked(source, text);
        };
    TerminalPage::ClipboardCallback succeeded = [self, source](const QString &) {
        if (self) self->handleClipboardWriteSucceeded(source);
    };
    // The connection's details are copied, but the id and the number come from the parameters: the
    // request may be a seed tab's and carry that tab's number.
    StartArgs args = connection;
    args.id = peerId;
    args.terminalId = terminalId;
    tab.page =
        new TerminalPage(instance_, std::move(args), controller_.get(), key, std::move(blocked), std::move(succeeded));
    controller_->add(std::move(tab));
}

// Opens another terminal for a peer that already has a tab here. The first tab of that peer serves
// as the seed, and its start arguments are reused for the new one. Without a seed page nothing is
// opened, since the peer id alone does not say how to connect.
void TerminalTabPage::addNewTerminal(const QString &peerId, std::optional<int> terminalId) {
    TerminalPage *seed = nullptr;
    for (const auto &tab : controller_->state().tabs) {
        const qsizetype at = tab.key.lastIndexOf(QLatin1Char('_'));
        if (at >= 1 && tab.key.left(at) == peerId) {
            seed = qobject_cast<TerminalPage *>(tab.page.data());
            break;
        }
    }
    if (!seed) return;
    int id = 0;
    if (terminalId) {
        id = *terminalId;
        // A number given from outside moves the counter past itself: 7 with the counter at 3 makes
        // the next new tab 8. A smaller number leaves the counter alone.
        if (id >= nextTerminalId_) nextTerminalId_ = id + 1;
    } else {
        id = nextTerminalId_++;
    }
    createTerminalTab(peerId, id, seed->args());
}

void TerminalTabPage::addNewTerminalForCurrentPeer() {
    const auto &s = controller_->state();
    // An empty list or no selection means there is no current peer, and the request is dropped.
    if (s.selected < 0 || s.selected >= int(s.tabs.size())) return;
    if (auto parsed = parseTabKey(s.tabs[size_t(s.selected)].key)) addNewTerminal(parsed->first);
}

// Opens a tab for each listed terminal number that has none yet. The argument is taken by value
// because the coroutine outlives the call. Bad JSON, or a peer without a tab in this window, ends
// the restore with a log line.
QCoro::Task<void> TerminalTabPage::restoreSessions(QString argument) {
    QPointer<TerminalTabPage> self(this);
    WindowArgs j;
    try {
        j = WindowArgs::parse(argument.toStdString());
        if (!j.is_object()) throw std::invalid_argument("not a JSON object");
    } catch (const std::exception &e) {
        log(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    std::vector<int> ids;
    if (auto it = j.find("persistent_sessions"); it != j.end() && it->is_array())
        for (const auto &v : *it)
            if (v.is_number_integer())
                if (auto n = jsonIntIn(v)) ids.push_back(*n);
    // Sorted, so the tabs appear in the order of their numbers whatever the order of the list.
    std::sort(ids.begin(), ids.end());
    QString peer;
    if (auto it = j.find("peer_id"); it != j.end() && it->is_string())
        peer = QString::fromStdString(it->get<std::string>());
    // Without a peer id in the message, the peer of the selected tab is meant.
    if (peer.isEmpty()) {
        const auto &s = controller_->state();
        if (s.tabs.empty() || s.selected < 0 || s.selected >= int(s.tabs.size())) {
            log(QStringLiteral("[TerminalTabPage] Skip restore: no selected tab"));
            co_return;
        }
        auto parsed = parseTabKey(s.tabs[size_t(s.selected)].key);
        if (!parsed) co_return;
        peer = parsed->first;
    }
    // Serves as the check for a seed tab and as the guard against duplicates. With tab 1 open and
    // the list 3, 1, 3, 2, the loop opens 2 and then 3; the 1 and the second 3 are skipped.
    QSet<int> existing;
    for (const auto &tab : controller_->state().tabs)
        if (auto parsed = parseTabKey(tab.key); parsed && parsed->first == peer) existing.insert(parsed->second);
    if (existing.isEmpty()) {
        log(QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer ") + peer);
        co_return;
    }
    for (int id : ids) {
        if (existing.contains(id)) continue;
        existing.insert(id);
        addNewTerminal(peer, id);
        // Spaces the new tabs out in time. The page may be destroyed during the sleep, so self is
        // checked before the loop touches a member again.
        co_await QCoro::sleepFor(std::chrono::milliseconds(kRestoreSpacingMs));
        if (!self) co_return;
    }
}

// True means the user called off the close. With no dialog set, or one that throws, the answer is
// false and the close goes on.
QCoro::Task<bool> TerminalTabPage::auditCancelled(QString key) {
    if (!tryShowAuditDialogCloseCancelled) co_return false;
    try {
        QCoro::Task<bool> ask = tryShowAuditDialogCloseCancelled(key);
        const bool cancelled = co_await std::move(ask);
        co_return cancelled;
    } catch (const std::exception &e) {
        // A note that fails does not keep the tab.
        log(QStringLiteral("[TerminalTabPage] Failed to show audit dialog: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

// Closes one tab in a fixed order: audit question, remote terminal, then the tab itself. After
// each wait self is checked, since the window may have gone in the meantime. A failed remote close
// is logged and the tab still goes.
QCoro::Task<void> TerminalTabPage::closeTab(QString key) {
    QPointer<TerminalTabPage> self(this);
    // A second click while the audit dialog is open finds the key here and returns, so one tab
    // never runs two closes at once. closeAllTabs skips the same keys.
    if (closingTabKeys_.contains(key)) co_return;
    closingTabKeys_.insert(key);
    try {
        std::optional<int> peerTabCount;
        // Counted before the dialog, so the rule below works with the number of tabs at the moment
        // of the request, even if others close while the user writes a note.
        if (auto parsed = parseTabKey(key)) peerTabCount = tabCountOfPeer(parsed->first);
        QCoro::Task<bool> audit = auditCancelled(key);
        const bool cancelled = co_await std::move(audit);
        if (!self) co_return;
        if (!cancelled) {
            try {
                QCoro::Task<void> rule = closeTerminalSessionIfNeeded(key, peerTabCount, false);
                co_await std::move(rule);
            } catch (const std::exception &e) {
                log(QStringLiteral("[TerminalTabPage] Session cleanup failed for ") + key + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
            }
            if (!self) co_return;
            controller_->closeBy(key);
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("[TerminalTabPage] Error closing tab ") + key + QStringLiteral(": ") +
            QString::fromUtf8(e.what()));
    }
    // Reached after a cancelled, a failed and a finished close alike; a key left in the set would
    // make the tab impossible to close by its button.
    if (self) closingTabKeys_.remove(key);
}

// Decides whether the remote terminal ends with its tab. Without the persistent toggle it is
// closed. With the toggle, a batch close keeps all terminals, and a single close keeps only the
// peer's last one: of two tabs, the first one closed ends its remote terminal and the second
// leaves it running.
QCoro::Task<void> TerminalTabPage::closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount,
                                                                bool persistAll) {
    QPointer<TerminalTabPage> self(this);
    // A single close may still be waiting in its audit dialog when a batch close starts; from then
    // on it follows the batch rule too.
    if (closingAll_) persistAll = true;
    const auto parsed = parseTabKey(key);
    if (!parsed) co_return;
    const std::shared_ptr<FFI> session = sessionOfPeer(parsed->first);
    // The shared pointer keeps the session alive across the wait below, even if the last page
    // releases it meanwhile.
    if (!session) co_return;
    if (impl().sessionGetToggleOptionSync(session->sessionId(), kPersistentToggle)) {
        if (persistAll) co_return;
        const int count = peerTabCount.value_or(tabCountOfPeer(parsed->first));
        if (count <= 1) co_return;
    }
    const auto &models = session->terminalModels();
    auto it = models.find(parsed->second);
    if (it == models.end()) co_return;
    // The cast makes a second owner, so the model lives until its close has finished although its
    // page may unregister it.
    if (auto model = std::dynamic_pointer_cast<TerminalModel>(it->second)) {
        QCoro::Task<void> close = model->closeTerminal();
        co_await std::move(close);
    }
}

// Empties the window. The tabs leave the list first and the remote closes then run side by side
// under one time limit, so one slow peer delays the window by no more than that limit.
QCoro::Task<void> TerminalTabPage::closeAllTabs() {
    QPointer<TerminalTabPage> self(this);
    // Stays set until createTerminalTab makes a tab again, so closes still running after this
    // coroutine ends also keep persistent terminals.
    closingAll_ = true;
    QStringList keys;
    // The keys are copied because clear() empties the list they come from.
    for (const auto &tab : controller_->state().tabs) keys << tab.key;
    clipboardNotice_.clear();
    closeClipboardNotice();
    // The pages go after the rule below has looked at their sessions: the
    // sessions stay while the remote closes run (each rule holds one).
    std::vector<std::shared_ptr<FFI>> held;
    for (const QString &key : keys)
        if (auto parsed = parseTabKey(key))
            if (auto session = sessionOfPeer(parsed->first)) held.push_back(session);
    controller_->clear();
    std::vector<QCoro::Task<void>> rules;
    for (const QString &key : keys) {
        // This tab's own closeTab is still running and will deal with its remote terminal.
        if (closingTabKeys_.contains(key)) continue;
        // The lambda captures nothing: host and key are parameters and so live in the coroutine's
        // own frame, while the lambda object ends with this round of the loop. Each rule catches
        // its own failure, so one peer's error does not stop the others.
        auto guarded = [](QPointer<TerminalTabPage> host, QString key) -> QCoro::Task<void> {
            if (!host) co_return;
            try {
                QCoro::Task<void> rule = host->closeTerminalSessionIfNeeded(key, std::nullopt, true);
                co_await std::move(rule);
            } catch (const std::exception &e) {
                log(QStringLiteral("[TerminalTabPage] Session cleanup failed for ") + key + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
            }
        };
        rules.push_back(guarded(self, key));
    }
    auto all = awaitWithin(std::move(rules), std::chrono::milliseconds(kBatchCloseLimitMs),
                           QStringLiteral("[TerminalTabPage] "));
    const bool inTime = co_await all;
    // Running out of time is only logged; the caller goes on and closes the window.
    if (!inTime) log(QStringLiteral("[TerminalTabPage] Session cleanup timed out for batch close"));
}

QCoro::Task<void> TerminalTabPage::closeWindowFromConnection() {
    QPointer<TerminalTabPage> self(this);
    QCoro::Task<void> all = closeAllTabs();
    co_await std::move(all);
    // The wait can outlast the page, and closeWindow uses members, so it runs only if the page is
    // still there.
    if (self) closeWindow();
}

// Closes through the multi-window interface if the window has an id there. Without one, or if that
// call throws, the window facility is asked instead.
void TerminalTabPage::closeWindow() {
    if (instance_.multiWindow && windowId_ >= 0) {
        try {
            instance_.multiWindow->controller(windowId_).close();
            return;
        } catch (const std::exception &e) {
            log(QStringLiteral("[TerminalTabPage] Failed to close the window: ") + QString::fromUtf8(e.what()));
        }
    }
    instance_.windowFacility().requestClose();
}

void TerminalTabPage::onTabRemoved(const QString &key) {
    // A notice about a write from the removed tab has lost its source, so it goes with the tab.
    if (clipboardNotice_.current() && clipboardNotice_.current()->source.tabKey == key) closeClipboardNotice();
    if (controller_->length() == 0) closeWindowWhenNoTabIsLeft(this, instance_, *controller_);
}

// Answers the bar's close button. False keeps the window, because the user declined or the page is
// gone; true comes only after closeAllTabs has finished or run out of time.
QCoro::Task<std::optional<bool>> TerminalTabPage::handleWindowCloseButton() {
    QPointer<TerminalTabPage> self(this);
    TabCloseCancelled audit = [this](QString key) { return auditCancelled(std::move(key)); };
    QCoro::Task<bool> asking = mayCloseAllTabs(instance_, *controller_, audit);
    const bool mayClose = co_await std::move(asking);
    if (!self || !mayClose) co_return std::optional<bool>(false);
    QCoro::Task<void> all = closeAllTabs();
    co_await std::move(all);
    co_return std::optional<bool>(true);
}

// ---- window messages ------------------------------------------------------------

QCoro::Task<QVariant> TerminalTabPage::windowMessage(QString method, QVariant argument, int fromWindowId) {
    // Arguments carry passwords and connection tokens: the method only.
    log(QStringLiteral("[Remote Terminal] call ") + method + QStringLiteral(" from window ") +
        QString::number(fromWindowId));
    // Opens a tab for a request sent by another window. An argument that is not a JSON map throws,
    // which reaches the sender's side through the awaited task and leaves the tabs unchanged.
    if (method == QLatin1String("new_terminal")) {
        const auto j = parseJsonInputOrDiscard<WindowArgs>(argument.toString().toStdString());
        if (!j.is_object()) throw std::invalid_argument("new_terminal: the argument is not a JSON map");
        const StartArgs connection = fromWindowArgs(j, WindowType::Terminal);
        const std::optional<int> given = connection.terminalId;
        windowOnTop(instance_, windowId_);
        // A number in the request is used as it is, and the counter then moves past it; otherwise
        // the counter supplies one.
        const int id = given ? *given : nextTerminalId_++;
        if (given && *given >= nextTerminalId_) nextTerminalId_ = *given + 1;
        createTerminalTab(connection.id, id, connection);
    } else if (method == QLatin1String("restore_terminal_sessions")) {
        QCoro::Task<void> restore = restoreSessions(argument.toString());
        co_await std::move(restore);
    } else if (method == QLatin1String("onDestroy")) {
        // The answer is held back until the remote closes have ended or timed out.
        QCoro::Task<void> all = closeAllTabs();
        co_await std::move(all);
    } else if (method == QLatin1String("rebuild")) {
        emit instance_.rebuildRequested();
    } else if (method == QLatin1String("active_session")) {
        // Asks whether this window is showing the given peer. Only the selected tab counts: a peer
        // in a background tab gives false, and the window is not raised.
        const auto &s = controller_->state();
        if (s.selected >= 0 && s.selected < int(s.tabs.size())) {
            const QString &key = s.tabs[size_t(s.selected)].key;
            const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
            if (at >= 0 && key.left(at) == argument.toString()) {
                windowOnTop(instance_, windowId_);
                co_return QVariant(true);
            }
        }
        co_return QVariant(false);
    }
    co_return QVariant();
}

// ---- shortcuts ------------------------------------------------------------------

bool TerminalTabPage::eventFilter(QObject *watched, QEvent *event) {
    // The filter is installed on the whole application, so it also sees keys for other windows and
    // for objects that are not widgets; those pass through. Returning true consumes the key before
    // the terminal gets it.
    if (event->type() != QEvent::KeyPress) return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != window() || !isVisible()) return false;
    return handleKeyEvent(*static_cast<QKeyEvent *>(event));
}

// Returns true for a key used as a tab shortcut and false for one that belongs to the terminal.
bool TerminalTabPage::handleKeyEvent(const QKeyEvent &e) {
    // The keypad flag is dropped so that the exact comparisons below also match keys from the
    // number pad.
    const Qt::KeyboardModifiers mods = e.modifiers() & ~Qt::KeypadModifier;
    const int n = controller_->length();
    const int selected = controller_->state().selected;
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (e.key() == Qt::Key_T) {
            addNewTerminalForCurrentPeer();
            return true;
        }
        if (e.key() == Qt::Key_W) {
            // The last tab is not closed by this shortcut; the key goes on to the terminal
            // instead.
            if (n < 2) return false;
            runDetached(closeTab(controller_->state().tabs[size_t(selected)].key),
                        QStringLiteral("[TerminalTabPage] close: "));
            return true;
        }
    }
    // The previous and next tab; Control with Tab is the usual spelling of
    // the same move, and never text for the program.
    const bool previous =
        (mods == Qt::ControlModifier && e.key() == Qt::Key_PageUp) ||
        (mods == (Qt::ControlModifier | Qt::ShiftModifier) && (e.key() == Qt::Key_Backtab || e.key() == Qt::Key_Tab));
    const bool next = (mods == Qt::ControlModifier && (e.key() == Qt::Key_PageDown || e.key() == Qt::Key_Tab));
    if (previous || next) {
        const int to = selected + (previous ? -1 : 1);
        // There is no wrap-around: at the first or last tab the selection stays. The key is
        // consumed all the same, so the remote program does not receive it just at the ends.
        if (to >= 0 && to < n) controller_->jumpTo(to);
        return true;
    }
    if (mods == Qt::AltModifier && e.key() >= Qt::Key_1 && e.key() <= Qt::Key_9) {
        // Alt+1 is index 0 and Alt+9 index 8. With three tabs, Alt+4 gives index 3, which does not
        // exist, so the key is left to the program.
        const int to = e.key() - Qt::Key_1;
        if (to >= n) return false;
        controller_->jumpTo(to);
        return true;
    }
    return false;
}

// ---- tab menu -------------------------------------------------------------------

void TerminalTabPage::closePopups() {
    // Both popups may be absent; closing the notice does nothing when the coordinator has none to
    // close.
    if (tabBar_ && tabBar_->rightMenu()) tabBar_->rightMenu()->close();
    closeClipboardNotice();
}

// Builds the context menu of a tab. Its entries can run after the page is gone, so they hold weak
// pointers and look up what they need when used. A key that cannot be parsed gets no menu.
QWidget *TerminalTabPage::tabMenu(const QString &key) {
    const auto parsed = parseTabKey(key);
    if (!parsed) return nullptr;
    const QString peer = parsed->first;
    const UiServices ui = uiServicesOfCore(impl());
    QPointer<TerminalTabPage> self(this);
    std::vector<std::shared_ptr<MenuEntryBase>> entries;
    entries.push_back(MenuEntryButton::create(MenuEntryButton::text(ui.tr(QStringLiteral("New tab"))), [self, peer] {
        if (!self) return;
        self->addNewTerminal(peer);
        self->closePopups();
    }));
    entries.push_back(MenuEntryDivider::create());
    VelmoraImpl *core = &impl();
    QPointer<AppInstance> app(&instance_);
    // Looks the session up anew at each use, because it may have ended or been replaced since the
    // menu was built. No session gives nullopt: the switch then reads as off, and using it does
    // nothing.
    auto sessionId = [app, peer]() -> std::optional<QUuid> {
        if (!app) return std::nullopt;
        if (auto *session = app->registry().find<FFI>(QStringLiteral("terminal_") + peer)) return session->sessionId();
        return std::nullopt;
    };
    entries.push_back(MenuEntrySwitch::create(
        ui.tr(QStringLiteral("Keep terminal sessions on disconnect")),
        [core, sessionId]() -> QCoro::Task<bool> {
            const auto sid = sessionId();
            co_return sid ? core->sessionGetToggleOptionSync(*sid, kPersistentToggle) : false;
        },
        [core, sessionId](bool) -> QCoro::Task<void> {
            // The wanted state is not passed on; the core is told only which option to toggle.
            if (const auto sid = sessionId()) {
                QCoro::Task<void> toggle = core->sessionToggleOption(*sid, kPersistentToggle);
                co_await std::move(toggle);
            }
        }));
    MenuConfig conf;
    conf.height = 20;
    conf.dividerHeight = 3;
    conf.commonColor = QColor(0xFF0071FF);
    return menuPanel(QStringLiteral("terminalTabMenu"), std::move(entries), conf);
}

// ---- consent notice for clipboard writes ------------------------------------------

QString TerminalTabPage::clipboardOption() const { return impl().mainGetLocalOption(kClipboardOption); }

// The user may answer the notice only where settings are enabled and this option is not fixed.
bool TerminalTabPage::canConfigureClipboardPermission() const {
    return !impl().isDisableSettings() && !isOptionFixed(instance_, kClipboardOption);
}

bool TerminalTabPage::canHandleClipboardWriteRequest() const {
    return canHandleTerminalClipboardWriteRequest(canConfigureClipboardPermission(), clipboardOption());
}

// Tells whether a write from this source may still go ahead. It is asked when a write is blocked
// and again when the user presses the button, as the session, the permission or the tab can change
// in between.
bool TerminalTabPage::canWriteClipboard(const TerminalClipboardSource &source) const {
    if (!canHandleClipboardWriteRequest()) return false;
    const std::shared_ptr<FFI> session = sessionOfPeer(source.peerId);
    if (!session || session->closed()) return false;
    const auto &perms = session->ffiModel().permissions();
    // A missing "clipboard" entry counts as allowed; only an explicit false refuses the write.
    if (auto it = perms.find(QStringLiteral("clipboard")); it != perms.end() && !it->second) return false;
    // The session is shared by the peer's tabs, so a live session is not enough: the tab that
    // asked and its model must both still exist.
    if (controller_->indexOf(source.tabKey) < 0) return false;
    return session->terminalModels().count(source.terminalId) > 0;
}

void TerminalTabPage::handleClipboardWriteBlocked(const TerminalClipboardSource &source, const QString &text) {
    // A hidden page has nowhere to show the notice, so the request is dropped and not recorded.
    if (!isVisible()) return;
    const auto request = clipboardNotice_.recordBlocked(
        [this](const TerminalClipboardSource &s) { return canWriteClipboard(s); }, clipboardOption(), source, text);
    // The coordinator may decline to record a write, and then nothing is shown.
    if (request) showClipboardNotice(*request);
}

void TerminalTabPage::handleClipboardWriteSucceeded(const TerminalClipboardSource &source) {
    // A write from the same tab has gone through, so its pending notice has no purpose left.
    // Notices of other tabs stay.
    if (clipboardNotice_.currentForSource(source)) closeClipboardNotice();
}

// Replaces an earlier notice with a new one for this request. The same two buttons serve two
// cases: asking for the permission (Decline, Enable) or offering a single copy (Dismiss, Copy to
// clipboard).
void TerminalTabPage::showClipboardNotice(const TerminalClipboardNoticeRequest &request) {
    delete noticeView_;
    const UiServices ui = uiServicesOfCore(impl());
    auto *notice = new QFrame(this);
    notice->setObjectName(QStringLiteral("terminalClipboardNotice"));
    notice->setFrameShape(QFrame::StyledPanel);
    notice->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(notice);
    row->setContentsMargins(12, 8, 12, 8);
    auto *icon = new QLabel(notice);
    icon->setPixmap(svgPixmap(kCopyIcon, palette().color(QPalette::WindowText), 20, devicePixelRatioF()));
    row->addWidget(icon);
    auto *tip = new QLabel(notice);
    liveText(ui, tip, QStringLiteral("terminal-clipboard-write-tip"));
    tip->setObjectName(QStringLiteral("terminalClipboardNoticeText"));
    tip->setWordWrap(true);
    tip->setTextFormat(Qt::PlainText);
    row->addWidget(tip, 1);
    auto *negative = new QPushButton(notice);
    liveText(ui, negative, request.asksPermission ? QStringLiteral("Decline") : QStringLiteral("Dismiss"));
    negative->setObjectName(QStringLiteral("terminalClipboardNegative"));
    negative->setFlat(true);
    auto *positive = new QPushButton(notice);
    liveText(ui, positive, request.asksPermission ? QStringLiteral("Enable") : QStringLiteral("Copy to clipboard"));
    positive->setObjectName(QStringLiteral("terminalClipboardPositive"));
    positive->setFlat(true);
    row->addWidget(negative);
    row->addWidget(positive);
    QPointer<TerminalTabPage> self(this);
    connect(positive, &QPushButton::clicked, this, [self] {
        if (self) runDetached(self->clipboardPositiveAction(), QStringLiteral("[TerminalTabPage] "));
    });
    connect(negative, &QPushButton::clicked, this, [self] {
        if (self) runDetached(self->clipboardNegativeAction(), QStringLiteral("[TerminalTabPage] "));
    });
    positive->setEnabled(clipboardNotice_.actionsEnabled());
    negative->setEnabled(clipboardNotice_.actionsEnabled());
    noticeView_ = notice;
    QPointer<QWidget> shown(notice);
    // Tied to this one notice through a weak pointer. It uses deleteLater because the close may
    // start in the click handler of a button inside the notice, which must outlive its own signal.
    cancelClipboardNotice_ = [self, shown] {
        if (shown) shown->deleteLater();
        if (self) self->clipboardNoticeClosed();
    };
    placeNotice();
    // A child added to a parent that is already visible stays hidden until shown; raise() puts it
    // above the tab bar and the terminal.
    notice->show();
    notice->raise();
}

// Centres the notice near the top. A page 800 wide gives min(776, 560) = 560 at x = 120; a page
// 400 wide gives 376 at x = 12. The width never falls below 200, whatever the page's size.
void TerminalTabPage::placeNotice() {
    if (!noticeView_) return;
    const int width = std::min(this->width() - 24, 560);
    noticeView_->setFixedWidth(std::max(width, 200));
    noticeView_->adjustSize();
    noticeView_->move((this->width() - noticeView_->width()) / 2, 44);
}

// Resets the page's and the coordinator's state together, so that the next blocked write starts
// with no notice.
void TerminalTabPage::clipboardNoticeClosed() {
    cancelClipboardNotice_ = nullptr;
    noticeView_ = nullptr;
    clipboardNotice_.clear();
}

void TerminalTabPage::closeClipboardNotice() {
    // The coordinator refuses when there is nothing to close or a close is already under way,
    // which makes repeated calls harmless.
    if (!clipboardNotice_.beginClose()) return;
    if (!cancelClipboardNotice_) {
        log(QStringLiteral("[TerminalTabPage] Clipboard notice controller is missing"));
        clipboardNotice_.clear();
        return;
    }
    // Moved out before the call, because the callback reaches clipboardNoticeClosed, which resets
    // this member; called in place, the function would destroy itself while running.
    auto cancel = std::move(cancelClipboardNotice_);
    cancel();
}

// Carries out Enable or Copy to clipboard. The notice closes only if the write succeeded; after a
// failure it stays, with its buttons released for another try.
QCoro::Task<void> TerminalTabPage::clipboardPositiveAction() {
    QPointer<TerminalTabPage> self(this);
    // Only one button action can hold the request; a click that gets none ends here.
    const auto request = clipboardNotice_.claimCurrentAction();
    if (!request) co_return;
    bool ok = false;
    try {
        VelmoraImpl *core = &impl();
        // Holds its own copy of the source, so the check does not depend on the notice or on which
        // request is current by then.
        std::function<bool()> check = [self, source = request->source] {
            return self && self->canWriteClipboard(source);
        };
        std::function<QCoro::Task<void>()> followUp;
        // Only a request that asked for permission stores "Y"; a single copy leaves the option as
        // it was.
        if (request->asksPermission)
            followUp = [core]() -> QCoro::Task<void> {
                QCoro::Task<void> store = core->mainSetLocalOption(kClipboardOption, QStringLiteral("Y"));
                co_await std::move(store);
            };
        QCoro::Task<bool> write = completeTerminalClipboardWrite(check, request->text, followUp);
        ok = co_await std::move(write);
    } catch (const std::exception &e) {
        log(QStringLiteral("[TerminalTabPage] Failed to complete terminal clipboard write: ") +
            QString::fromUtf8(e.what()));
        ok = false;
    }
    if (!self) co_return;
    clipboardNotice_.releaseAction();
    if (ok) closeClipboardNotice();
}

// Carries out Dismiss or Decline. Dismiss only closes the notice and stores nothing, so a later
// blocked write may raise it again; Decline stores "N" first.
QCoro::Task<void> TerminalTabPage::clipboardNegativeAction() {
    QPointer<TerminalTabPage> self(this);
    const auto request = clipboardNotice_.claimCurrentAction();
    if (!request) co_return;
    if (!request->asksPermission) {
        closeClipboardNotice();
        co_return;
    }
    try {
        QCoro::Task<void> store = impl().mainSetLocalOption(kClipboardOption, QStringLiteral("N"));
        co_await std::move(store);
    } catch (const std::exception &e) {
        if (!self) co_return;
        log(QStringLiteral("[TerminalTabPage] Failed to save terminal clipboard permission: ") +
            QString::fromUtf8(e.what()));
        // The answer could not be stored, so the notice stays open and its buttons work again.
        clipboardNotice_.releaseAction();
        co_return;
    }
    if (!self) co_return;
    clipboardNotice_.releaseAction();
    closeClipboardNotice();
}

} // namespace velmora
