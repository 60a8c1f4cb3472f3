// The main window's receiver of window messages: sub windows ask it to open
// connections, move tabs, open displays, tell where the other remote windows
// are, move the pointer, and report when they are shown or hidden. The drop
// road asks it for member grants and file-transfer windows.
#pragma once

#include "common/connect_entry.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace velmora {

class AppInstance;
class VelmoraMultiWindowManager;

// A message whose argument lacks a required field or has one of the wrong
// type; the sender receives it instead of a reply.
class MessageArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What the handler acts on. Built from the main window's instance by
// fromInstance; tests put their own pieces in.
struct MainWindowHandlerDeps {
    VelmoraMultiWindowManager *manager = nullptr;
    std::function<QCoro::Task<QString>(QVariantMap)> authorizeFileDrop;
    std::function<QCoro::Task<QVariant>(QVariantMap)> openFileDrop;
    // Re-authorises a member session of another window (session id, asking window).
    std::function<QCoro::Task<QVariant>(QString, int)> reauthorize;
    std::function<void()> windowOnTop;
    std::function<void()> refreshCurrentUser;
    std::function<QString()> screenListJson;
    std::function<void()> reloadCurrentWindow;
    // connectMainDesktop with the request of a "connect" message.
    std::function<void(StartArgs request)> connectMainDesktop;
    std::function<QCoro::Task<bool>(int dx, int dy)> bumpMouse;

    static MainWindowHandlerDeps fromInstance(AppInstance &app);
};

// True for messages too frequent to be logged.
bool isChattyMethod(const QString &method);

// The debug line of a message. The argument of "connect" carries a password
// and a connection token, so only the peer id of it is written.
QString messageLogLine(const QString &method, const QVariant &argument, int fromWindowId);

class MainWindowMessageHandler {
public:
    explicit MainWindowMessageHandler(MainWindowHandlerDeps deps) : deps_(std::move(deps)) {}

    // Answers one message; throws MessageArgumentError (or the failure of the
    // operation called) to make the call fail.
    QCoro::Task<QVariant> handle(QString method, QVariant argument, int fromWindowId);

    // Installs a handler on the main window's multi-window facility.
    static void install(AppInstance &app);

private:
    QCoro::Task<void> moveTabToNewWindow(QString argument);
    QCoro::Task<void> openMonitorSession(QString argument);

    MainWindowHandlerDeps deps_;
};

} // namespace velmora
