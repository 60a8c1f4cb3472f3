// The in-process multi-window facility: the set of windows of the process.
// Every window is an AppInstance with one top-level widget; the main window
// has id 0, sub windows get ids from 1 up. Windows reach each other only
// through invokeMethod, which is always queued and answers asynchronously.
//
// Window start arguments carry passwords and tokens: they go to the
// instance factory in memory and are never logged.
#pragma once

#include "platform/app_instance.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QWidget;

namespace velmora {

// A failed facility operation (unknown window, failing handler).
// The code of a message to a window that does not exist.
inline constexpr const char *kNoSuchWindowCode = "-1";

class MultiWindowError : public std::runtime_error {
public:
    explicit MultiWindowError(const std::string &message, std::string code = {})
        : std::runtime_error(message), code_(std::move(code)) {}
    // "-1" for a message to a window that no longer exists (or never did),
    // so a caller can tell a closed window from a failing one; else empty.
    const std::string &code() const { return code_; }

private:
    std::string code_;
};

// Handles a message sent to a window: method name, argument (a codec value:
// null, bool, integer, double, text, list, map) and the sender's id.
using WindowMethodHandler =
    std::function<QCoro::Task<QVariant>(const QString &method, const QVariant &argument, int fromWindowId)>;

class MultiWindowFacility;
class WindowFacility;

// The controls of one window, by id. Operations on a window that has no
// widget (gone, or not made yet) fail with MultiWindowError, except frame(),
// which answers none for a hidden or missing window.
class WindowController {
public:
    WindowController(MultiWindowFacility &facility, int windowId) : facility_(&facility), id_(windowId) {}
    int windowId() const { return id_; }

    void show();
    void hide();
    void focus();
    void close();
    // Position (of the frame) and size (of the content), logical pixels.
    std::optional<QRect> frame() const;
    // The whole frame on the screen, the window manager's decorations
    // included; none for a hidden or missing window.
    std::optional<QRect> frameGeometry() const;
    void setFrame(const QRect &frame);
    void setPosition(const QPoint &topLeft);
    void setSize(const QSize &size);
    // Centres the window on the screen that holds it (else the primary one).
    void center();
    void setTitle(const QString &title);
    bool isMaximized() const;
    void maximize();
    bool isMinimized() const;
    bool isFullScreen() const;
    // Whether a close request of the window may really close it (the tab
    // host hides instead while this is off); the window's own facility
    // keeps the flag.
    void setPreventClose(bool prevent);
    bool isCloseAllowed() const;
    void setMovable(bool movable);
    bool isMovable() const;

private:
    QWidget &widget() const;
    WindowFacility &windowFacility() const;
    MultiWindowFacility *facility_;
    int id_;
};

class MultiWindowFacility : public QObject {
    Q_OBJECT
public:
    // Makes the instance of a new sub window from its start arguments
    // ["multi_window", id, json]. The new instance attaches its widget and
    // message handler (attachWindow, setMethodHandler) while it starts.
    using InstanceFactory = std::function<std::unique_ptr<AppInstance>(int windowId, const QStringList &arguments)>;

    explicit MultiWindowFacility(InstanceFactory factory, QObject *parent = nullptr);
    ~MultiWindowFacility() override;

    // The main window (id 0); its instance belongs to the shell.
    void attachMainWindow(AppInstance *instance, QWidget *window);
    // The top-level widget of a window; owned by that window's instance.
    void attachWindow(int windowId, QWidget *window);
    void setMethodHandler(int windowId, WindowMethodHandler handler);

    // Creates a sub window whose start argument is argumentJson; yields its id.
    QCoro::Task<int> createWindow(const QString &argumentJson);
    // Ids of the sub windows that exist, ascending.
    QList<int> subWindowIds() const;
    bool hasWindow(int windowId) const;
    AppInstance *instance(int windowId) const;
    QWidget *window(int windowId) const;
    WindowController controller(int windowId) { return WindowController(*this, windowId); }

    // Sends a message to a window on the next turn of the event loop and
    // yields its reply; a window without handler answers none. Fails with
    // MultiWindowError when its handler fails, and with the code
    // kNoSuchWindowCode and "failed to find target window. <id>" when the
    // window does not exist.
    QCoro::Task<QVariant> invokeMethod(int windowId, const QString &method, const QVariant &argument,
                                       int fromWindowId = 0);

    // Closes a window through its close interception. A sub window that
    // closed is destroyed (its instance goes on the next turn); the main
    // window is only closed, its instance stays with the shell. Fails with
    // MultiWindowError when the window refuses to close (it stays as it is).
    void closeWindow(int windowId);

private:
    friend class WindowController;
    struct Entry {
        std::unique_ptr<AppInstance> owned;
        AppInstance *instance = nullptr;
        QPointer<QWidget> widget;
        WindowMethodHandler handler;
    };
    Entry *entry(int windowId);
    const Entry *entry(int windowId) const;

    InstanceFactory factory_;
    std::map<int, Entry> windows_;
    int nextId_ = 1;
};

} // namespace velmora
