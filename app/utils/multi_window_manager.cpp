/*
 * Opens, reuses and closes the session windows and talks to them by named messages through the
 * MultiWindowFacility. openSession() sorts a request by kind, newSession() asks windows whether
 * they already hold it, and newSessionInner() adds a tab, wakes an inactive window or falls
 * through to newSessionWindow(). Lists of ids per kind record the windows, while the active and
 * inactive sets record which are in use. File-transfer windows of member computers stay outside
 * those lists, in a map of their own, and are opened one after another. An await can outlast the
 * manager, so coroutines copy alive_ and test it before going on with members.
 */
#include "utils/multi_window_manager.h"

#include "common/screens.h"
#include "common/window_names.h"
#include "common/window_position.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QWidget>

#include <coroutine>

namespace velmora {

namespace {
constexpr QSize kDefaultSessionWindowSize(1280, 720);
} // namespace

namespace {

using ojson = nlohmann::ordered_json;

QString dump(const ojson &j) { return QString::fromStdString(j.dump()); }
std::string str(const QString &s) { return s.toStdString(); }

// Only a real bool counts: the text "true", the number 1 and an empty reply all mean no.
bool isTrue(const QVariant &v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

} // namespace

// An event that coroutines can wait for; opening it lets every waiter go on
// the next turn of the event loop.
class VelmoraMultiWindowManager::Gate {
public:
    bool isOpen() const { return open_; }
    // A gate opens once and stays open, so a later wait() passes without suspending. The waiters
    // are moved out first, so each handle is scheduled once and a second open() finds none.
    void open() {
        open_ = true;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto h : waiters) resumeLater(h);
    }
    // The awaiter refers to the gate and the gate keeps bare coroutine handles, so whoever waits
    // must hold a shared pointer to the gate until it resumes.
    struct Awaiter {
        Gate &gate;
        bool await_ready() const noexcept { return gate.open_; }
        void await_suspend(std::coroutine_handle<> h) { gate.waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{*this}; }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

// The creation of a member computer's file-transfer window, pending or done.
struct VelmoraMultiWindowManager::Pending {
    // By the time the gate opens, either windowId or error has been set; awaitPending() relies on
    // this when it dereferences windowId.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::optional<int> windowId;
    std::exception_ptr error;
};

VelmoraMultiWindowManager::VelmoraMultiWindowManager(MultiWindowFacility &facility, int selfWindowId, VelmoraImpl &impl,
                                                     WindowPositions &positions, Hooks hooks)
    : facility_(facility), selfWindowId_(selfWindowId), impl_(impl), positions_(positions), hooks_(std::move(hooks)),
      memberQueueTail_(std::make_shared<Gate>()) {
    // The queue starts with an open gate, so the first member transfer does not wait.
    memberQueueTail_->open();
    if (!hooks_.windowTitle)
        hooks_.windowTitle = [this](const QString &peerId, WindowType type) {
            return getWindowNameWithId(impl_, peerId, type);
        };
}

// Suspended coroutines share this flag and, once resumed, can tell from it that the members are
// gone.
VelmoraMultiWindowManager::~VelmoraMultiWindowManager() { *alive_ = false; }

// --- registry ---------------------------------------------------------------

QCoro::Task<void> VelmoraMultiWindowManager::registerActiveWindow(int windowId) {
    // Both sets are changed before the listeners run, so these see the new state. Registering also
    // takes the window out of the ones offered for reuse.
    activeWindows_.insert(windowId);
    inactiveWindows_.remove(windowId);
    co_await notifyActiveWindow();
}

QCoro::Task<void> VelmoraMultiWindowManager::unregisterActiveWindow(int windowId) {
    activeWindows_.remove(windowId);
    // Inactive windows are candidates for reuse by newSessionInner(), so the main window, id 0,
    // never goes in.
    if (windowId != 0) inactiveWindows_.insert(windowId);
    co_await notifyActiveWindow();
}

void VelmoraMultiWindowManager::registerActiveWindowListener(Listener listener) {
    // notifyActiveWindow() walks the list across awaits, so the list must not change until every
    // running round is over.
    if (notifying_ > 0) throw std::logic_error("active-window listeners changed while they run");
    listeners_.push_back(std::move(listener));
}

QCoro::Task<void> VelmoraMultiWindowManager::notifyActiveWindow() {
    // The manager may go while a listener runs (its window instance closes).
    const std::shared_ptr<bool> alive = alive_;
    // A counter rather than a flag, because a second round can start while a listener of the first
    // is suspended.
    ++notifying_;
    // Lowers the count on each way out, exceptions included. n refers to a member, so it is left
    // alone once the manager has gone.
    struct Done {
        int &n;
        std::shared_ptr<bool> alive;
        ~Done() {
            if (*alive) --n;
        }
    } done{notifying_, alive};
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        // Copied so that the function object outlives its own coroutine even if the manager and
        // listeners_ go meanwhile.
        Listener l = listeners_[i];
        co_await l();
        if (!*alive) co_return;
    }
}

// Null for each kind without a list, Main among them. newSession(), moveTabToNewWindow() and
// openMonitorSession() dereference the result, so they may use only the five kinds named here.
std::vector<int> *VelmoraMultiWindowManager::windowList(WindowType type) {
    switch (type) {
    case WindowType::RemoteDesktop:
        return &remoteDesktopWindows_;
    case WindowType::FileTransfer:
        return &fileTransferWindows_;
    case WindowType::ViewCamera:
        return &viewCameraWindows_;
    case WindowType::PortForward:
        return &portForwardWindows_;
    case WindowType::Terminal:
        return &terminalWindows_;
    default:
        return nullptr;
    }
}

QList<int> VelmoraMultiWindowManager::findWindowsByType(WindowType type) const {
    // The main window is in no list; its id is fixed at 0. For the other kinds the caller gets a
    // copy, which it can walk across awaits.
    if (type == WindowType::Main) return {0};
    auto *list = const_cast<VelmoraMultiWindowManager *>(this)->windowList(type);
    if (!list) return {};
    return QList<int>(list->begin(), list->end());
}

void VelmoraMultiWindowManager::clearWindowType(WindowType type) {
    if (auto *list = windowList(type)) list->clear();
}

// --- messages ---------------------------------------------------------------

QCoro::Task<MultiWindowCallResult> VelmoraMultiWindowManager::call(WindowType type, const QString &methodName,
                                                                   const QVariant &argument) {
    // Takes the first active window of the kind, or the first one if none is active: with windows
    // 3 and 5 and only 5 active, 5 gets the message. Without a window of that kind the result is
    // -1 and an empty reply.
    const QList<int> list = findWindowsByType(type);
    if (list.isEmpty()) co_return MultiWindowCallResult{-1, QVariant()};
    int target = list.first();
    for (int id : list)
        if (activeWindows_.contains(id)) {
            target = id;
            break;
        }
    const QVariant reply = co_await facility_.invokeMethod(target, methodName, argument, selfWindowId_);
    co_return MultiWindowCallResult{target, reply};
}

QCoro::Task<std::vector<nlohmann::json>> VelmoraMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
    std::vector<nlohmann::json> out;
    const auto r =
        co_await call(WindowType::Main, QStringLiteral("remote_window_coords"), QString::number(selfWindowId_));
    if (r.reply.typeId() != QMetaType::QString) co_return out;
    // The reply is a JSON list whose items are themselves JSON texts, so there are two rounds of
    // parsing. Items that are not text or not objects are skipped; a malformed one ends the loop,
    // but those already read are kept.
    try {
        const auto list = parseJsonInput<nlohmann::json>(str(r.reply.toString()));
        for (const auto &item : list) {
            if (!item.is_string()) continue;
            auto obj = parseJsonInput<nlohmann::json>(item.get<std::string>());
            if (obj.is_object()) out.push_back(std::move(obj));
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to decode remote window coords:" << e.what();
    }
    co_return out;
}

QCoro::Task<QStringList> VelmoraMultiWindowManager::getOtherRemoteWindowCoords(int askingWindowId) {
    QStringList out;
    // A copy, because windows may be added or closed while a reply is awaited. The asking window
    // and those not active now are left out.
    const std::vector<int> ids = remoteDesktopWindows_;
    for (int id : ids) {
        if (id == askingWindowId || !activeWindows_.contains(id)) continue;
        const QVariant reply =
            co_await facility_.invokeMethod(id, QStringLiteral("remote_window_coords"), QString(), selfWindowId_);
        if (reply.typeId() == QMetaType::QString) out.append(reply.toString());
    }
    co_return out;
}

// --- opening sessions -------------------------------------------------------

namespace {

// The message that hands a request to a window of its kind.
QString openMethodOf(WindowType type) {
    // Terminal has no case of its own because openSession() passes it to newTerminal() before
    // asking for a method name.
    switch (type) {
    case WindowType::FileTransfer:
        return QStringLiteral("new_file_transfer");
    case WindowType::ViewCamera:
        return QStringLiteral("new_view_camera");
    case WindowType::PortForward:
        return QStringLiteral("new_port_forward");
    default:
        return QStringLiteral("new_remote_desktop");
    }
}

} // namespace

bool VelmoraMultiWindowManager::openInTabs(WindowType type) {
    // The option concerns remote desktops alone; the other kinds count as tabbed whatever it says.
    if (type != WindowType::RemoteDesktop) return true;
    return impl_.mainGetLocalOption(QStringLiteral("enable-open-new-connections-in-tabs")) != QStringLiteral("N");
}

QCoro::Task<MultiWindowCallResult> VelmoraMultiWindowManager::openSession(StartArgs request) {
    const WindowType type = windowTypeOf(request.kind);
    // Only a remote desktop switches sides; a connection token never opens one.
    if (type == WindowType::RemoteDesktop) request.connToken.reset();
    else request.switchUuid.reset();
    if (type == WindowType::Terminal) co_return co_await newTerminal(std::move(request));
    // The hook is called only for a password with the member prefix, and its answer decides: true
    // means the main window, id 0, has taken the session, false lets the request go on below as an
    // ordinary one.
    if (type == WindowType::RemoteDesktop && hooks_.openMemberSession && request.password &&
        request.password->startsWith(kMemberLaunchPrefix) && hooks_.openMemberSession(request))
        co_return MultiWindowCallResult{0, QVariant()};
    co_return co_await newSession(type, openMethodOf(type), std::move(request));
}

QCoro::Task<MultiWindowCallResult> VelmoraMultiWindowManager::newSession(WindowType type, QString methodName,
                                                                         StartArgs request) {
    std::vector<int> &windows = *windowList(type);
    const bool inTabs = openInTabs(type);
    // With tabs on and a single window, the question is skipped because newSessionInner() sends
    // the request to that window anyway. With tabs off even a lone window is asked first.
    if (windows.size() > 1 || !inTabs) {
        const std::vector<int> ids = windows;
        for (int id : ids) {
            const QVariant reply =
                co_await facility_.invokeMethod(id, QStringLiteral("active_session"), request.id, selfWindowId_);
            // The first window to answer true ends the search, and no message to open a session
            // follows.
            if (isTrue(reply)) co_return MultiWindowCallResult{id, QVariant()};
        }
    }
    co_return co_await newSessionInner(inTabs, type, methodName, std::move(request), windows);
}

QCoro::Task<MultiWindowCallResult> VelmoraMultiWindowManager::newSessionInner(bool inTabs, WindowType type,
                                                                              QString methodName, StartArgs request,
                                                                              std::vector<int> &windows) {
    // Made before the request is moved on, since both the tab and the reuse branch send it.
    const QString json = dump(toWindowArgs(request));
    if (inTabs) {
        if (!windows.empty()) co_return co_await call(type, methodName, json);
    } else if (!inactiveWindows_.isEmpty()) {
        std::optional<int> reuse;
        // inactiveWindows_ mixes all kinds, so the search goes through this kind's list: with
        // windows 5 and 7 here and 4 and 7 inactive, 7 is taken.
        for (int id : windows)
            if (inactiveWindows_.contains(id)) {
                reuse = id;
                break;
            }
        if (reuse) {
            const int id = *reuse;
            const std::shared_ptr<bool> alive = alive_;
            // A window opened for a screen takes that screen's frame, not the peer's.
            if (!request.screen) co_await positions_.restoreWindowPosition(type, id, request.id);
            // The await may have outlived the manager, and the next step needs its members.
            if (!*alive) co_return MultiWindowCallResult{id, QVariant()};
            co_await facility_.invokeMethod(id, methodName, json, selfWindowId_);
            if (!*alive) co_return MultiWindowCallResult{id, QVariant()};
            if (methodName != QStringLiteral("new_remote_desktop")) facility_.controller(id).show();
            // Moves the id from the inactive to the active set; otherwise the next request would
            // take this window as free again.
            co_await registerActiveWindow(id);
            co_return MultiWindowCallResult{id, QVariant()};
        }
    }
    const int id = co_await newSessionWindow(type, std::move(request), windows);
    co_return MultiWindowCallResult{id, QVariant()};
}

QCoro::Task<int> VelmoraMultiWindowManager::newSessionWindow(WindowType type, StartArgs request,
                                                             std::vector<int> &windows) {
    const std::shared_ptr<bool> alive = alive_;
    // The request travels as the creation argument, so no opening message is sent to a new window
    // afterwards.
    const int id = co_await facility_.createWindow(dump(toWindowArgs(request)));
    if (!*alive) co_return id;
    WindowController c = facility_.controller(id);
    if (!request.screen) {
        // The default size of every session window; its start restores the
        // saved frame over it. (Growing it with each id made every new
        // window larger than the one before.)
        c.setFrame(QRect(QPoint(0, 0), kDefaultSessionWindowSize));
        c.center();
    }
    c.setTitle(hooks_.windowTitle(request.id, type));
    // A docked file transfer is created, titled and registered like the others but not shown from
    // here.
    const bool docked = type == WindowType::FileTransfer && request.dock;
    if (!docked) {
        // The call runs on a later turn of the event loop, when the facility or the window may be
        // gone. It therefore holds a QPointer and the id, not the manager, and looks the window up
        // only then.
        QPointer<MultiWindowFacility> facility(&facility_);
        QMetaObject::invokeMethod(
            &facility_,
            [facility, id]() {
                if (QWidget *w = facility ? facility->window(id) : nullptr) w->show();
            },
            Qt::QueuedConnection);
    }
    co_await registerActiveWindow(id);
    // Added after the listeners have run, so they see the id as active before it is in the list of
    // its kind. The check matters because the list is usually a member of the manager.
    if (*alive) windows.push_back(id);
    co_return id;
}

QCoro::Task<MultiWindowCallResult> VelmoraMultiWindowManager::newTerminal(StartArgs request) {
    // Asks the newest terminal window first. If none holds the session it gets a window of its
    // own: terminals neither join tabs here nor reuse an inactive window.
    const std::vector<int> ids = terminalWindows_;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const QVariant reply =
            co_await facility_.invokeMethod(*it, QStringLiteral("active_session"), request.id, selfWindowId_);
        if (isTrue(reply)) co_return MultiWindowCallResult{*it, QVariant()};
    }
    const int id = co_await newSessionWindow(WindowType::Terminal, std::move(request), terminalWindows_);
    co_return MultiWindowCallResult{id, QVariant()};
}

QCoro::Task<MultiWindowCallResult>
VelmoraMultiWindowManager::newDroppedFileTransfer(const QString &peerId, std::optional<QString> connToken, bool dock,
                                                  std::optional<QString> password, QStringList droppedFiles) {
    StartArgs request{.id = peerId,
                      .kind = ConnType::fileTransfer,
                      .password = std::move(password),
                      .connToken = std::move(connToken),
                      .droppedFiles = std::move(droppedFiles),
                      .dock = dock};
    if (request.password && request.password->startsWith(kMemberLaunchPrefix)) {
        // Member computers live in the main window; so do their transfers,
        // except the remote window's docked panel, which is a window of its own.
        if (!dock && hooks_.openMemberFiles && hooks_.openMemberFiles(request)) co_return MultiWindowCallResult{0, {}};
        // No await separates reading the old tail from setting the new one, so requests line up in
        // the order of their calls. If A, B and C arrive together, A waits for the gate before it,
        // B for A's and C for B's.
        auto previous = memberQueueTail_;
        auto tail = std::make_shared<Gate>();
        memberQueueTail_ = tail;
        // Noted when the request joins the queue, so a closeMemberTransfers() that comes while it
        // waits makes it fail.
        const int generation = memberGeneration_;
        MultiWindowCallResult result;
        try {
            result = co_await openMemberTransfer(std::move(request), generation, previous);
        } catch (...) {
            // Opened on failure too, or each later request in the queue would wait for ever.
            tail->open();
            throw;
        }
        tail->open();
        co_return result;
    }
    // Passing true for tabs sends the files to an existing file-transfer window if there is one
    // and opens a new one only when there is none.
    co_return co_await newSessionInner(true, WindowType::FileTransfer, QStringLiteral("brisel_dropped_files"),
                                       std::move(request), fileTransferWindows_);
}

QCoro::Task<int> VelmoraMultiWindowManager::awaitPending(std::shared_ptr<Pending> p) {
    // p and gate are held by this coroutine, so they last through the wait even if the map drops
    // its entry.
    auto gate = p->gate;
    co_await gate->wait();
    if (p->error) std::rethrow_exception(p->error);
    co_return *p->windowId;
}

QCoro::Task<MultiWindowCallResult> VelmoraMultiWindowManager::openMemberTransfer(StartArgs request, int generation,
                                                                                 std::shared_ptr<Gate> previous) {
    co_await previous->wait();
    // Called after the awaits below: closeMemberTransfers() raises the generation, and a request
    // from before that must open nothing more.
    auto stillValid = [this, generation] {
        if (generation != memberGeneration_) throw MemberStateError();
    };
    stillValid();
    const QString peerId = request.id;
    if (auto it = memberTransferWindows_.find(peerId); it != memberTransferWindows_.end()) {
        std::optional<int> existing;
        try {
            existing = co_await awaitPending(it->second);
        } catch (const std::exception &) {
            // Its creation failed; make a new window below.
        }
        stillValid();
        // An entry in the map does not prove that the window still exists, so the facility is
        // asked. If the id is not there, a new window takes over the entry.
        if (existing && facility_.subWindowIds().contains(*existing)) {
            stillValid();
            co_await facility_.invokeMethod(*existing, QStringLiteral("brisel_dropped_files"),
                                            dump(toWindowArgs(request)), selfWindowId_);
            // The window already holds a session of this computer.
            impl_.mainGetCommonSync(QStringLiteral("brisel-orvo-discard:") + request.password.value_or(QString()));
            co_return MultiWindowCallResult{*existing, QVariant()};
        }
    }
    stillValid();
    auto pending = std::make_shared<Pending>();
    // Entered before the window exists, so that closeMemberTransfers() can find a creation still
    // under way and wait for it.
    memberTransferWindows_[peerId] = pending;
    // A list thrown away afterwards. It keeps the window out of fileTransferWindows_, so that
    // other transfers are not sent to it as tabs.
    std::vector<int> ownList;
    try {
        const int id = co_await newSessionWindow(WindowType::FileTransfer, std::move(request), ownList);
        pending->windowId = id;
        // The gate opens before the validity check on purpose: closeMemberTransfers() may be
        // waiting for this id to close the window, even though this request then fails.
        pending->gate->open();
        stillValid();
        co_return MultiWindowCallResult{id, QVariant()};
    } catch (...) {
        // No id means that the creation itself failed, and the waiters get that error. With an id
        // the gate is already open and must keep its result.
        if (!pending->windowId) {
            pending->error = std::current_exception();
            pending->gate->open();
        }
        // Removes only the entry of this attempt; by now the map may have been emptied or hold a
        // newer one for the same computer.
        if (auto it = memberTransferWindows_.find(peerId); it != memberTransferWindows_.end() && it->second == pending)
            memberTransferWindows_.erase(it);
        throw;
    }
}

// --- moving and displays ----------------------------------------------------

QCoro::Task<void> VelmoraMultiWindowManager::moveTabToNewWindow(int tabWindowId, const QString &peerId,
                                                                const QString &sessionId, WindowType type) {
    // The other kinds are ignored without an error.
    if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) co_return;
    StartArgs request{.id = peerId,
                      .kind = type == WindowType::ViewCamera ? ConnType::viewCamera : ConnType::defaultConn,
                      .tabWindowId = tabWindowId,
                      .sessionId = sessionId};
    // Tabs are passed as off whatever the option says, so the session goes to an inactive window
    // of the kind or to a new one, never into a window in use.
    co_await newSessionInner(false, type, openMethodOf(type), std::move(request), *windowList(type));
}

QCoro::Task<void> VelmoraMultiWindowManager::openMonitorSession(int windowId, const QString &peerId, int display,
                                                                int displayCount, std::optional<QRectF> screenRect,
                                                                int kindIndex) {
    // An index other than that of the camera view is taken as remote desktop.
    const WindowType kind =
        kindIndex == windowTypeIndex(WindowType::ViewCamera) ? WindowType::ViewCamera : WindowType::RemoteDesktop;
    std::vector<int> &list = *windowList(kind);
    // The windows are asked only when there are at least two; with one or none the request goes
    // straight on.
    if (list.size() >= 2) {
        ojson q = ojson::object();
        q["id"] = str(peerId);
        q["display"] = display;
        const QString question = dump(q);
        const std::vector<int> ids = list;
        for (int id : ids) {
            const QVariant reply =
                co_await facility_.invokeMethod(id, QStringLiteral("active_display_session"), question, selfWindowId_);
            if (isTrue(reply)) co_return;
        }
    }
    QList<int> displays;
    // -1 stands for all displays: with a count of 3 the list is 0, 1, 2, while display 1 gives
    // just 1. The request still carries the -1 itself as display.
    if (display == -1)
        for (int i = 0; i < displayCount; ++i) displays.append(i);
    else displays.append(display);
    StartArgs request{.id = peerId,
                      .kind = kind == WindowType::ViewCamera ? ConnType::viewCamera : ConnType::defaultConn,
                      .tabWindowId = windowId,
                      .display = display,
                      .displays = displays};
    // A request with a screen gets neither the peer's saved frame in a reused window nor the
    // default size in a new one.
    if (screenRect) request.screen = ScreenTarget{*screenRect};
    co_await newSessionInner(false, kind, openMethodOf(kind), std::move(request), list);
}

// --- shutdown ---------------------------------------------------------------

QCoro::Task<void> VelmoraMultiWindowManager::closeMemberTransfers() {
    // Raised before the first await, so that requests queued or half done fail at their next
    // check.
    ++memberGeneration_;
    std::vector<std::shared_ptr<Pending>> pending;
    // The entries are taken out and the map emptied before waiting, so transfers begun meanwhile
    // are not closed here and do not disturb the loop.
    for (auto &[peer, p] : memberTransferWindows_) pending.push_back(p);
    memberTransferWindows_.clear();
    const std::shared_ptr<bool> alive = alive_;
    for (auto &p : pending) {
        try {
            // Waits for a creation still running, so that its window is closed too. One that
            // failed throws here and is passed over, as there is nothing to close.
            const int id = co_await awaitPending(p);
            if (!*alive) co_return;
            WindowController c = facility_.controller(id);
            c.setPreventClose(false);
            c.close();
            // A closed window must not keep the app alive as "active".
            activeWindows_.remove(id);
            inactiveWindows_.remove(id);
        } catch (const std::exception &) {
        }
    }
}

QCoro::Task<void> VelmoraMultiWindowManager::closeWindows(WindowType type) {
    // findWindowsByType() would answer 0 for Main, and the main window must not be closed from
    // here.
    if (type == WindowType::Main) co_return;
    const QList<int> ids = findWindowsByType(type);
    if (ids.isEmpty()) co_return;
    // The window instance, and this manager with it, may go while a save runs.
    const std::shared_ptr<bool> alive = alive_;
    for (int i = 0; i < ids.size(); ++i) {
        const int id = ids[i];
        // Of several terminal windows only the last has its position saved: for 4, 6 and 9 that is
        // 9. The other kinds save each window.
        if (!(type == WindowType::Terminal && i != ids.size() - 1)) {
            qDebug().noquote() << "closing multi window, type: WindowType." + windowTypeName(type) +
                                      " id: " + QString::number(id);
            try {
                // Flushed: the process ends right after, a debounced save
                // would be lost.
                co_await positions_.saveWindowPosition(type, id, true);
            } catch (const std::exception &e) {
                // A failed save is only logged; the window is closed all the same.
                qDebug().noquote() << "Failed to save window position of " + QString::number(id) + ", " << e.what();
            }
            if (!*alive) co_return;
        }
        try {
            WindowController c = facility_.controller(id);
            c.setPreventClose(false);
            c.close();
            activeWindows_.remove(id);
        } catch (const std::exception &e) {
            qDebug().noquote() << e.what();
            // A failed close ends the work on this kind, and its list is then not cleared.
            co_return;
        }
    }
    clearWindowType(type);
}

QCoro::Task<void> VelmoraMultiWindowManager::closeAllSubWindows() {
    const std::shared_ptr<bool> alive = alive_;
    // Done separately because these windows are in none of the lists that closeWindows() reads.
    co_await closeMemberTransfers();
    if (!*alive) co_return;
    std::vector<QCoro::Task<void>> running;
    // A QCoro task starts running when it is made, so the kinds close side by side, and the second
    // loop only waits for all of them. Main returns at once.
    for (WindowType t : kAllWindowTypes) running.push_back(closeWindows(t));
    for (auto &t : running) co_await std::move(t);
}

} // namespace velmora
