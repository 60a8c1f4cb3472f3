// The window registry of the main window (which session windows exist per
// kind, which are shown, which are hidden and reusable) and the sender of
// window messages. Every window instance has one; in a sub window its lists
// stay empty and it only sends messages, above all to the main window.
#pragma once

#include "common/shared_state.h"
#include "common/start_args.h"
#include "window_type.h"

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora {

class MultiWindowFacility;
class VelmoraImpl;
class WindowPositions;

inline const QString kMemberLaunchPrefix = QStringLiteral("orvo-launch:");

struct MultiWindowCallResult {
    // The window addressed or opened; -1 when none of the kind exists, 0 when
    // a member session opened as a tab of the main window.
    int windowId = -1;
    QVariant reply;
};

// A member transfer opening outlived a change of the signed-in member.
class MemberStateError : public std::runtime_error {
public:
    MemberStateError() : std::runtime_error("會員登入狀態已變更") {}
};

// The number of remote tabs of a window, registered under "remote_count_".
struct RemoteCountState {
    struct Observable : Rx<int> {
        using Rx<int>::Rx;
    };
    static QString tag() { return QStringLiteral("remote_count_"); }
    template <TagRegistry R> static void init(R &registry) {
        if (auto *v = registry.template lookup<Observable>(tag())) v->set(1);
        else registry.template put<Observable>(tag(), std::make_shared<Observable>(1));
    }
    template <TagRegistry R> static Observable &find(R &registry) { return registry.template get<Observable>(tag()); }
};

class VelmoraMultiWindowManager {
public:
    using Listener = std::function<QCoro::Task<void>()>;

    struct Hooks {
        // The main window's member workspace: accepts a remote desktop whose
        // password is a member launch token and opens the computer as a tab
        // of the main window.
        std::function<bool(const StartArgs &)> openMemberSession;
        // The same workspace's file-transfer tabs: accepts a transfer to a
        // member computer (not docked) as a tab of the main window.
        std::function<bool(const StartArgs &)> openMemberFiles;
        // The title of a new session window.
        std::function<QString(const QString &peerId, WindowType type)> windowTitle;
    };

    VelmoraMultiWindowManager(MultiWindowFacility &facility, int selfWindowId, VelmoraImpl &impl,
                              WindowPositions &positions, Hooks hooks = {});
    ~VelmoraMultiWindowManager();
    // The main window's member workspace takes member launch tokens from now on.
    void setOpenMemberSession(std::function<bool(const StartArgs &)> open) {
        hooks_.openMemberSession = std::move(open);
    }
    void setOpenMemberFiles(std::function<bool(const StartArgs &)> open) { hooks_.openMemberFiles = std::move(open); }

    // Registry.
    QCoro::Task<void> registerActiveWindow(int windowId);
    QCoro::Task<void> unregisterActiveWindow(int windowId);
    void registerActiveWindowListener(Listener listener);
    const QSet<int> &activeWindows() const { return activeWindows_; }
    const QSet<int> &inactiveWindows() const { return inactiveWindows_; }
    // Main gives [0]; a session kind its ids in creation order; Unknown none.
    QList<int> findWindowsByType(WindowType type) const;

    // Messages.
    QCoro::Task<MultiWindowCallResult> call(WindowType type, const QString &methodName, const QVariant &argument);
    // Sub-window side: the coordinates of the other remote windows, each a
    // decoded JSON object.
    QCoro::Task<std::vector<nlohmann::json>> getOtherRemoteWindowCoordsFromMain();
    // Main-window side: the replies of the other active remote windows.
    QCoro::Task<QStringList> getOtherRemoteWindowCoords(int askingWindowId);

    // Opening sessions (main window): a window of the request's kind takes
    // it (one holding the peer, a reusable hidden one, or a new one).
    QCoro::Task<MultiWindowCallResult> openSession(StartArgs request);
    QCoro::Task<MultiWindowCallResult> newDroppedFileTransfer(const QString &peerId, std::optional<QString> connToken,
                                                              bool dock, std::optional<QString> password,
                                                              QStringList droppedFiles);

    // Moving and displays (main window).
    QCoro::Task<void> moveTabToNewWindow(int tabWindowId, const QString &peerId, const QString &sessionId,
                                         WindowType type);
    QCoro::Task<void> openMonitorSession(int windowId, const QString &peerId, int display, int displayCount,
                                         std::optional<QRectF> screenRect, int kindIndex);

    // Shutdown.
    QCoro::Task<void> closeAllSubWindows();
    QCoro::Task<void> closeMemberTransfers();
    void clearWindowType(WindowType type);
    int memberGeneration() const { return memberGeneration_; }

private:
    struct Pending;
    class Gate;
    static QCoro::Task<int> awaitPending(std::shared_ptr<Pending> p);

    QCoro::Task<void> notifyActiveWindow();
    std::vector<int> *windowList(WindowType type);
    QCoro::Task<MultiWindowCallResult> newTerminal(StartArgs request);
    QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString methodName, StartArgs request);
    QCoro::Task<MultiWindowCallResult> newSessionInner(bool openInTabs, WindowType type, QString methodName,
                                                       StartArgs request, std::vector<int> &windows);
    QCoro::Task<int> newSessionWindow(WindowType type, StartArgs request, std::vector<int> &windows);
    QCoro::Task<MultiWindowCallResult> openMemberTransfer(StartArgs request, int generation,
                                                          std::shared_ptr<Gate> previous);
    QCoro::Task<void> closeWindows(WindowType type);
    bool openInTabs(WindowType type);

    MultiWindowFacility &facility_;
    int selfWindowId_;
    VelmoraImpl &impl_;
    WindowPositions &positions_;
    Hooks hooks_;

    QSet<int> inactiveWindows_;
    QSet<int> activeWindows_;
    std::vector<Listener> listeners_;
    int notifying_ = 0;
    std::vector<int> remoteDesktopWindows_;
    std::vector<int> fileTransferWindows_;
    std::vector<int> viewCameraWindows_;
    std::vector<int> portForwardWindows_;
    std::vector<int> terminalWindows_;
    std::map<QString, std::shared_ptr<Pending>> memberTransferWindows_;
    int memberGeneration_ = 0;
    std::shared_ptr<Gate> memberQueueTail_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
