/*
 * Keeps the process's windows in one map from id to instance, widget and handler, and drives them
 * through it. createWindow hands out an id, lets the factory attach widget and handler under it,
 * then stores the instance, which is what makes the entry count as a window. Messages wait one
 * event-loop turn and look their target up afterwards, so a window closed meanwhile is reported
 * rather than touched. WindowController holds just an id and the facility, and finds the widget
 * anew on each call.
 */
#include "platform/multi_window.h"

#include "platform/async_util.h"
#include "platform/window_facility.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace velmora {

// --- WindowController -------------------------------------------------------

QWidget &WindowController::widget() const {
    // The map holds a QPointer, so a widget deleted by its instance reads as null here and ends in
    // the exception instead of a dangling reference.
    QWidget *w = facility_->window(id_);
    if (!w) throw MultiWindowError("no window with id " + std::to_string(id_));
    return *w;
}

void WindowController::show() {
    QWidget &w = widget();
    // A plain show() would leave a minimized window minimized.
    if (w.isMinimized()) w.showNormal();
    else w.show();
}
void WindowController::hide() { widget().hide(); }
void WindowController::focus() {
    QWidget &w = widget();
    w.raise();
    w.activateWindow();
}
void WindowController::close() { facility_->closeWindow(id_); }

std::optional<QRect> WindowController::frame() const {
    QWidget *w = facility_->window(id_);
    if (!w || !w->isVisible()) return std::nullopt;
    // Mixes the outer position with the inner size on purpose: move() and resize() in setFrame
    // take exactly these two, so a stored frame can be restored without growing by the
    // decorations.
    return QRect(w->pos(), w->size());
}
std::optional<QRect> WindowController::frameGeometry() const {
    QWidget *w = facility_->window(id_);
    if (!w || !w->isVisible()) return std::nullopt;
    return w->frameGeometry();
}
void WindowController::setFrame(const QRect &frame) {
    QWidget &w = widget();
    w.move(frame.topLeft());
    w.resize(frame.size());
}
void WindowController::setPosition(const QPoint &topLeft) { widget().move(topLeft); }
void WindowController::setSize(const QSize &size) { widget().resize(size); }

void WindowController::center() {
    QWidget &w = widget();
    QScreen *screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // For an available area of 1920 x 1040 at the origin, center() is (959, 519), so an 800 x 600
    // window moves to (559, 219). Width and height leave out the decorations.
    w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
}
void WindowController::setTitle(const QString &title) { widget().setWindowTitle(title); }
bool WindowController::isMaximized() const { return widget().isMaximized(); }
void WindowController::maximize() { widget().showMaximized(); }
bool WindowController::isMinimized() const { return widget().isMinimized(); }
bool WindowController::isFullScreen() const { return widget().isFullScreen(); }

WindowFacility &WindowController::windowFacility() const { return WindowFacility::of(widget()); }

void WindowController::setPreventClose(bool prevent) { windowFacility().setPreventClose(prevent); }
bool WindowController::isCloseAllowed() const {
    QWidget *w = facility_->window(id_);
    // A missing window answers false here and in isMovable(), where the setters throw.
    return w && !WindowFacility::of(*w).isPreventClose();
}
void WindowController::setMovable(bool movable) { windowFacility().setMovable(movable); }
bool WindowController::isMovable() const {
    QWidget *w = facility_->window(id_);
    return w && WindowFacility::of(*w).isMovable();
}

// --- MultiWindowFacility ----------------------------------------------------

MultiWindowFacility::MultiWindowFacility(InstanceFactory factory, QObject *parent)
    : QObject(parent), factory_(std::move(factory)) {}

MultiWindowFacility::~MultiWindowFacility() = default;

MultiWindowFacility::Entry *MultiWindowFacility::entry(int windowId) {
    auto it = windows_.find(windowId);
    return it == windows_.end() ? nullptr : &it->second;
}
const MultiWindowFacility::Entry *MultiWindowFacility::entry(int windowId) const {
    auto it = windows_.find(windowId);
    return it == windows_.end() ? nullptr : &it->second;
}

void MultiWindowFacility::attachMainWindow(AppInstance *instance, QWidget *window) {
    // owned stays empty for id 0, so the facility never deletes the main instance.
    Entry &e = windows_[0];
    e.instance = instance;
    e.widget = window;
}

void MultiWindowFacility::attachWindow(int windowId, QWidget *window) {
    // The factory of a new window attaches before the facility has stored
    // the instance; the entry exists from the moment the id is handed out.
    windows_[windowId].widget = window;
}

void MultiWindowFacility::setMethodHandler(int windowId, WindowMethodHandler handler) {
    // May create the entry, as attachWindow does; without an instance it still does not count for
    // hasWindow() or subWindowIds().
    windows_[windowId].handler = std::move(handler);
}

QCoro::Task<int> MultiWindowFacility::createWindow(const QString &argumentJson) {
    const int id = nextId_++;
    windows_[id];
    std::unique_ptr<AppInstance> made;
    try {
        made = factory_ ? factory_(id, {QStringLiteral("multi_window"), QString::number(id), argumentJson}) : nullptr;
    } catch (...) {
        // Also drops a widget or handler the factory attached before it failed. The id stays
        // spent: if window 1 fails, the next one is 2.
        windows_.erase(id);
        throw;
    }
    if (!made) {
        windows_.erase(id);
        throw MultiWindowError("failed to create window " + std::to_string(id));
    }
    // Finds the same entry again, with whatever the factory attached to it, and completes it.
    Entry &e = windows_[id];
    e.instance = made.get();
    e.owned = std::move(made);
    co_return id;
}

QList<int> MultiWindowFacility::subWindowIds() const {
    QList<int> ids;
    // The map is ordered by id, which gives the ascending order; entries still being made have no
    // instance and are skipped.
    for (const auto &[id, e] : windows_)
        if (id != 0 && e.instance) ids.append(id);
    return ids;
}

bool MultiWindowFacility::hasWindow(int windowId) const {
    const Entry *e = entry(windowId);
    return e && e->instance;
}

AppInstance *MultiWindowFacility::instance(int windowId) const {
    const Entry *e = entry(windowId);
    return e ? e->instance : nullptr;
}

QWidget *MultiWindowFacility::window(int windowId) const {
    const Entry *e = entry(windowId);
    return e ? e->widget.data() : nullptr;
}

QCoro::Task<QVariant> MultiWindowFacility::invokeMethod(int windowId, const QString &method, const QVariant &argument,
                                                        int fromWindowId) {
    // Copies: the caller's texts may be gone once we resume.
    const QString m = method;
    const QVariant arg = argument;
    // this may be destroyed during the wait, so the flag has to be checked before any member is
    // used.
    const bool facilityAlive = co_await nextTurn(this);
    if (!facilityAlive)
        throw MultiWindowError("the window set closed before window " + std::to_string(windowId) + " was asked");
    const Entry *e = entry(windowId);
    if (!e || !e->instance)
        throw MultiWindowError("failed to find target window. " + std::to_string(windowId), kNoSuchWindowCode);
    if (!e->handler) co_return QVariant();
    // Runs a copy, because the window may close and its entry be erased while the handler is
    // suspended; e is not used after that point.
    WindowMethodHandler handler = e->handler;
    QVariant reply;
    try {
        reply = co_await handler(m, arg, fromWindowId);
    } catch (const MultiWindowError &) {
        // Passed on unwrapped so that its code survives: a handler that itself asked a missing
        // window still reports kNoSuchWindowCode. Other exceptions get the window id and method
        // added to their text.
        throw;
    } catch (const std::exception &err) {
        throw MultiWindowError(std::string("window ") + std::to_string(windowId) + " failed to handle " +
                               m.toStdString() + ": " + err.what());
    }
    co_return reply;
}

void MultiWindowFacility::closeWindow(int windowId) {
    Entry *e = entry(windowId);
    if (!e || !e->instance) throw MultiWindowError("no window with id " + std::to_string(windowId));
    // The close goes through the window's interception like any other.
    if (e->widget && !WindowFacility::of(*e->widget).requestClose())
        throw MultiWindowError("window " + std::to_string(windowId) + " refused to close");
    // The entry of the main window stays, so hasWindow(0) remains true after its close.
    if (windowId == 0) return;
    std::unique_ptr<AppInstance> owned = std::move(e->owned);
    // The id is unknown from here on, although the instance lives until its deferred deletion; a
    // message already queued for it fails as sent to a missing window.
    windows_.erase(windowId);
    // The instance may be the one running the current call; end it on the
    // next turn.
    if (owned) owned.release()->deleteLater();
}

} // namespace velmora
