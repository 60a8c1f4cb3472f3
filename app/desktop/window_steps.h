// The shell's window services as the start-up steps call them: window
// registry, saved frames, links, window titles, floating positions and the
// member portal's layout; each hands over to the module that does the work.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

#include "consts.h"

namespace velmora {

class AppInstance;
class DraggablePositions;

// Restores a saved window frame (nothing saved yet: the window keeps its size).
QCoro::Task<void> restoreWindowPosition(AppInstance &app, WindowType type, std::optional<int> windowId = {},
                                        QString peerId = {}, std::optional<int> display = {});
// A tab moved out of a window opens its own window one step down and to the
// right of that window (the new-window offset), never right on top of it.
void cascadeFromWindow(AppInstance &app, int fromWindowId);
// Starts the link listener; answers whether a link was handled by it.
QCoro::Task<bool> initUniLinks(AppInstance &app);
// Listens for links; this instance does not handle them itself when
// handleByMain is false.
// The returned connection is the subscription (invalid when links cannot
// reach the window registry).
QMetaObject::Connection listenUniLinks(AppInstance &app, bool handleByMain = true);
// Offers command-line arguments as a connection request; answers whether taken.
bool handleUriLink(AppInstance &app, const QStringList &cmdArgs);
// Offers a link text (one handed over by another launch); answers whether taken.
bool handleUriLinkText(AppInstance &app, const QString &link);
// The main window's start link goes to the main window that already runs;
// answers this launch's exit code when it went (see connect_entry.h).
QCoro::Task<std::optional<int>> handOverStartLink(AppInstance &app);
// Registers a window id as active in the window registry.
void registerActiveWindow(AppInstance &app, int windowId);
void disableWindowMovable(AppInstance &app, std::optional<int> windowId);
QString getWindowName(AppInstance &app);
void windowOnTop(AppInstance &app, std::optional<int> windowId = {});
// A link that reached the window: the app's own links are handled, "close"
// closes every window of the process, anything else raises this one.
QCoro::Task<void> onUrlSchemeReceived(AppInstance &app, QString link);
// The window's stored floating-panel positions (one store per window).
DraggablePositions &draggablePositions(AppInstance &app);
// Loads the stored floating-panel positions of a session window.
void draggablePositionsLoad(AppInstance &app);
// Builds this window's view again.
void reloadCurrentWindow(AppInstance &app);
// Builds this window's view again and asks every sub window to do the same
// (a display option changed).
void reloadAllWindows(AppInstance &app);

} // namespace velmora
