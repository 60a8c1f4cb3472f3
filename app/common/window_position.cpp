/*
 * Remembers where windows were and puts them back. A save reads the current frame, compares it
 * with lastPosition_ and, after a delay or at once on flush, stores it as JSON under the key of
 * the window's kind; for remote-desktop and camera windows it also goes to each peer the window
 * reports. A restore picks the peer's record or the kind's, corrects it against the present
 * screens and applies it. Work that resumes after an await or a timer checks a weak copy of alive_
 * before it touches the object again.
 */
#include "common/window_position.h"

#include "common/screen_fit.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"

#include <QDebug>
#include <QStringList>
#include <QWidget>

namespace velmora {

namespace {

constexpr int kSaveDebounceMs = 1000;
// Wait before full screen or maximising is applied to a restored sub window.
constexpr int kReapplyDelayMs = 300;

bool isSubWindowKind(WindowType t) { return t != WindowType::Main; }
bool isSessionViewKind(WindowType t) { return t == WindowType::RemoteDesktop || t == WindowType::ViewCamera; }

QString text(const std::optional<double> &v) { return v ? QString::number(*v) : QStringLiteral("null"); }
QString text(const std::optional<bool> &v) { return v ? QString(*v ? "true" : "false") : QStringLiteral("null"); }
QString text(const std::optional<int> &v) { return v ? QString::number(*v) : QStringLiteral("null"); }

// A missing value is written as JSON null, which loadFromString reads back as missing.
nlohmann::ordered_json opt(const std::optional<double> &v) { return v ? nlohmann::ordered_json(*v) : nullptr; }
nlohmann::ordered_json opt(const std::optional<bool> &v) { return v ? nlohmann::ordered_json(*v) : nullptr; }

} // namespace

// --- LastWindowPosition -----------------------------------------------------

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString &content) {
    if (content.isEmpty()) return std::nullopt;
    try {
        const auto j = parseJsonInput<nlohmann::json>(content.toStdString());
        if (!j.is_object()) throw std::runtime_error("not an object");
        auto number = [&](const char *key) -> std::optional<double> {
            if (!j.contains(key) || j[key].is_null()) return std::nullopt;
            // An integer such as 1280 throws and so rejects the whole record, not just this field.
            // Records written by toString pass, as dump() writes a double as 1280.0.
            if (!j[key].is_number_float())
                throw std::runtime_error(std::string(key) + " is not a floating-point number");
            return j[key].get<double>();
        };
        auto flag = [&](const char *key) -> std::optional<bool> {
            if (!j.contains(key) || j[key].is_null()) return std::nullopt;
            if (!j[key].is_boolean()) throw std::runtime_error(std::string(key) + " is not a truth value");
            return j[key].get<bool>();
        };
        LastWindowPosition p;
        p.width = number("width");
        p.height = number("height");
        p.offsetWidth = number("offsetWidth");
        p.offsetHeight = number("offsetHeight");
        p.isMaximized = flag("isMaximized");
        p.isFullscreen = flag("isFullscreen");
        return p;
    } catch (const std::exception &e) {
        // A broken record is logged and then treated like none at all.
        qWarning().noquote() << "Failed to load LastWindowPosition \"" + content + "\"" << e.what();
        return std::nullopt;
    }
}

nlohmann::ordered_json LastWindowPosition::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["width"] = opt(width);
    j["height"] = opt(height);
    j["offsetWidth"] = opt(offsetWidth);
    j["offsetHeight"] = opt(offsetHeight);
    j["isMaximized"] = opt(isMaximized);
    j["isFullscreen"] = opt(isFullscreen);
    return j;
}

QString LastWindowPosition::toString() const { return QString::fromStdString(toJson().dump()); }

// --- helpers ----------------------------------------------------------------

QString windowFramePrefix(VelmoraImpl &impl) {
    // frameKey repeats this order from the cached flags; the two must agree, or records are looked
    // for under other keys.
    if (impl.isIncomingOnly()) return QStringLiteral("wm_incoming_");
    if (impl.isOutgoingOnly()) return QStringLiteral("wm_outgoing_");
    return QStringLiteral("wm_");
}

QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height) {
    constexpr double kWidth = 1280, kHeight = 720, kMax = 6480;
    double w = width.value_or(kWidth), h = height.value_or(kHeight);
    // Each side is judged alone: a stored 0 x 900 becomes 1280 x 900.
    if (w < 1 || w > kMax) w = kWidth;
    if (h < 1 || h > kMax) h = kHeight;
    return {w, h};
}

std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> left, std::optional<double> top,
                                                     double width, double height, const QList<ScreenInfo> &screens) {
    if (!left || !top) return std::nullopt;
    constexpr double kMinOverlap = 10;
    const double l = *left, t = *top;
    if (!screens.isEmpty()) {
        const double r = l + width, b = t + height;
        for (const ScreenInfo &s : screens) {
            const QRectF v = s.visibleFrame;
            // The overlap is negative when the two lie apart. On a screen from 0 to 1920, a frame
            // with its left edge at 1915 overlaps by 5 and is refused; at 1900 it overlaps by 20
            // and passes, if the height does too.
            const double ow = std::min(r, v.right()) - std::max(l, v.left());
            const double oh = std::min(b, v.bottom()) - std::max(t, v.top());
            if (ow >= kMinOverlap && oh >= kMinOverlap) return QPointF(l, t);
        }
        return std::nullopt;
    }
    // With no screens known, fixed limits stand in: left and top may be at most 3830, top may not
    // be negative, and at least 10 pixels of the width must lie right of 0.
    constexpr double kMaxCoord = 3840;
    if (l + kMinOverlap > kMaxCoord || t + kMinOverlap > kMaxCoord || l + width - kMinOverlap < 0 || t < 0)
        return std::nullopt;
    return QPointF(l, t);
}

// --- WindowPositions --------------------------------------------------------

WindowPositions::WindowPositions(MultiWindowFacility &facility, int selfWindowId, VelmoraImpl &impl,
                                 const ScreenList &screens, WindowTimers &timers, Hooks hooks)
    : facility_(facility), facilityAlive_(&facility), selfWindowId_(selfWindowId), impl_(impl), screens_(screens),
      timers_(timers), hooks_(std::move(hooks)), incomingOnly_(impl.isIncomingOnly()),
      outgoingOnly_(impl.isOutgoingOnly()) {}

WindowPositions::~WindowPositions() {
    *alive_ = false;
    // A save still waiting out its delay is dropped here, not written; to keep it, call
    // saveWindowPosition with flush beforehand.
    if (pendingSave_) timers_.cancel(pendingSave_);
}

QString WindowPositions::frameKey(WindowType type) {
    const QString prefix = incomingOnly_   ? QStringLiteral("wm_incoming_")
                           : outgoingOnly_ ? QStringLiteral("wm_outgoing_")
                                           : QStringLiteral("wm_");
    return prefix + windowTypeName(type);
}

bool WindowPositions::runningFullscreen() const {
    // The hook, when given, wins over the widget's own state. Either way the answer is about the
    // running window, selfWindowId_.
    if (hooks_.isFullscreen) return hooks_.isFullscreen();
    QWidget *w = facility_.window(selfWindowId_);
    return w && w->isFullScreen();
}

QCoro::Task<void> WindowPositions::saveWindowPosition(WindowType type, std::optional<int> windowId, bool flush) {
    if (isSubWindowKind(type) && !windowId) {
        qDebug() << "Error: windowId cannot be null when saving positions for sub window";
        // In a coroutine this reaches the caller when the task is awaited.
        throw std::invalid_argument("windowId cannot be null when saving positions for sub window");
    }
    const bool isFullscreen = runningFullscreen();
    bool isMaximized = false;
    std::optional<QPointF> position;
    std::optional<QSizeF> size;
    // A maximised or full-screen window's frame is that of the screen, so the last normal frame is
    // taken from the kind's record instead. Offsets and sizes are taken only as whole pairs; with
    // no record they stay empty and are saved as null.
    auto fromStoredRecord = [&] {
        if (auto stored = LastWindowPosition::loadFromString(impl_.getLocalUiOption(frameKey(type)))) {
            if (stored->offsetWidth && stored->offsetHeight)
                position = QPointF(*stored->offsetWidth, *stored->offsetHeight);
            if (stored->width && stored->height) size = QSizeF(*stored->width, *stored->height);
        }
    };
    if (isSubWindowKind(type)) {
        WindowController c = facility_.controller(*windowId);
        isMaximized = c.isMaximized();
        if (isFullscreen || isMaximized) {
            fromStoredRecord();
        } else {
            const auto frame = c.frame();
            // A window without a frame saves nothing, and lastPosition_ stays as it was.
            if (!frame) {
                qDebug().noquote() << "Failed to get frame of window " + QString::number(*windowId) +
                                          ", it may be hidden";
                co_return;
            }
            position = QPointF(frame->topLeft());
            size = QSizeF(frame->size());
        }
    } else {
        QWidget *main = facility_.window(0);
        if (!main) co_return;
        // The incoming-only edition never records its main window as maximised, which matches the
        // restore, where it is not maximised either.
        isMaximized = incomingOnly_ ? false : main->isMaximized();
        if (isFullscreen || isMaximized) {
            fromStoredRecord();
        } else {
            position = QPointF(main->pos());
            size = QSizeF(main->size());
        }
    }

    LastWindowPosition record;
    if (size) record.width = size->width(), record.height = size->height();
    if (position) record.offsetWidth = position->x(), record.offsetHeight = position->y();
    record.isMaximized = isMaximized;
    record.isFullscreen = isFullscreen;

    const bool changed = !lastPosition_ || !(*lastPosition_ == record);
    // An unchanged frame still goes on while a save is pending, so that flush can write it out
    // now.
    if (!changed && !savePending()) co_return;
    lastPosition_ = record;
    if (flush) {
        // The waiting timer is cancelled first, or the same record would be stored a second time
        // later.
        if (pendingSave_) {
            timers_.cancel(pendingSave_);
            pendingSave_ = 0;
        }
        co_await saveWindowPositionActual(type, windowId);
        co_return;
    }
    // Without a change the running timer is left alone; repeated calls with the same frame do not
    // push the save back.
    if (!changed) co_return;
    // Each change starts the delay afresh, so dragging a window ends in one write, 1 s after the
    // last change.
    if (pendingSave_) timers_.cancel(pendingSave_);
    std::weak_ptr<bool> alive = alive_;
    pendingSave_ = timers_.start(kSaveDebounceMs, [this, alive, type, windowId] {
        if (alive.expired()) return;
        // 0 means no timer. It is cleared before the save starts, so savePending() turns false and
        // the destructor does not cancel a timer that has already fired.
        pendingSave_ = 0;
        runDetached(saveWindowPositionActual(type, windowId), QStringLiteral("Failed to save window position: "));
    });
}

QCoro::Task<void> WindowPositions::saveWindowPositionActual(WindowType type, std::optional<int> windowId) {
    if (!lastPosition_) co_return;
    // A copy, because lastPosition_ may change, or go with the object, while the core stores.
    const LastWindowPosition pos = *lastPosition_;
    qDebug().noquote() << "Saving frame: " + text(windowId) + ": " + text(pos.width) + "/" + text(pos.height) +
                              ", offset:" + text(pos.offsetWidth) + "/" + text(pos.offsetHeight) +
                              ", isMaximized:" + text(pos.isMaximized) + ", isFullscreen:" + text(pos.isFullscreen);
    // The window (and these positions) may go while the core stores.
    std::weak_ptr<bool> alive = alive_;
    co_await impl_.setLocalUiOption(frameKey(type), pos.toString());
    if (alive.expired()) co_return;
    // The kind's record is stored first, then the peers' records, for session windows only.
    if (isSessionViewKind(type) && windowId)
        co_await saveSessionWindowPosition(type, *windowId, pos.isMaximized.value_or(false),
                                           pos.isFullscreen.value_or(false), pos);
}

QCoro::Task<void> WindowPositions::saveSessionWindowPosition(WindowType type, int windowId, bool isMaximized,
                                                             bool isFullscreen, LastWindowPosition position) {
    std::weak_ptr<bool> alive = alive_;
    // The facility may have ended during the wait for the core; the reference facility_ would then
    // dangle, so the QPointer is asked first.
    if (!facilityAlive_) co_return;
    const QVariant reply =
        co_await facility_.invokeMethod(windowId, QStringLiteral("get_remote_list"), QVariant(), selfWindowId_);
    // A reply that is not a string, such as an empty QVariant, leaves the peers' records
    // untouched.
    if (alive.expired() || reply.typeId() != QMetaType::QString) co_return;
    const QString key = frameKey(type);
    // The reply is a comma-separated list of peer ids; empty parts are skipped, so a trailing
    // comma yields no peer with an empty id.
    for (const QString &peerId : reply.toString().split(',', Qt::SkipEmptyParts)) {
        // A normal frame replaces the peer's record whole.
        if (!isMaximized && !isFullscreen) {
            impl_.mainSetPeerUiOptionSync(peerId, key, position.toString());
            continue;
        }
        const auto stored = LastWindowPosition::loadFromString(impl_.mainGetPeerUiOptionSync(peerId, key));
        LastWindowPosition merged = position;
        // When maximised or full screen, the peer keeps its own last normal frame, field by field:
        // a stored width of 1280 beats 1600 in position. Fields the peer lacks come from position,
        // and the flags are the new ones.
        if (stored) {
            if (stored->width) merged.width = stored->width;
            if (stored->height) merged.height = stored->height;
            if (stored->offsetWidth) merged.offsetWidth = stored->offsetWidth;
            if (stored->offsetHeight) merged.offsetHeight = stored->offsetHeight;
        }
        merged.isMaximized = isMaximized;
        merged.isFullscreen = isFullscreen;
        impl_.mainSetPeerUiOptionSync(peerId, key, merged.toString());
    }
}

QCoro::Task<void> WindowPositions::restoreWindowPosition(WindowType type, std::optional<int> windowId,
                                                         std::optional<QString> peerId, std::optional<int> display) {
    // Any non-empty value turns restoring off, even "0".
    if (!impl_.mainGetEnv(QStringLiteral("DISABLE_VELMORA_RESTORE_WINDOW_POSITION")).isEmpty()) co_return;
    if (isSubWindowKind(type) && !windowId) {
        qDebug() << "Error: windowId cannot be null when saving positions for sub window";
        co_return;
    }
    const QString key = frameKey(type);
    bool isPeerRecord = false;
    QString stored;
    // The peer's own record comes first; the kind's record serves only when the peer has none. A
    // peer record that is present but unreadable does not fall back to it.
    if (isSessionViewKind(type) && windowId && peerId) {
        stored = impl_.mainGetPeerUiOptionSync(*peerId, key);
        isPeerRecord = !stored.isEmpty();
    }
    if (!isPeerRecord) stored = impl_.getLocalUiOption(key);
    auto lpos = LastWindowPosition::loadFromString(stored);
    if (!lpos) {
        qDebug() << "No window position saved, trying to center the window.";
        co_return;
    }
    if (isSessionViewKind(type)) {
        // Moves only the offsets that are stored; a missing one stays missing, and the window is
        // centred later.
        auto shift = [&](double by) {
            if (lpos->offsetWidth) *lpos->offsetWidth += by;
            if (lpos->offsetHeight) *lpos->offsetHeight += by;
        };
        // Windows sharing the kind's record would lie exactly on each other, so each is moved by
        // its id: window 3 goes 90 pixels right and down. A peer's record needs no such step. The
        // display shift below adds to it: display 2 gives another 60, 150 in all.
        if (!isPeerRecord && windowId) shift(*windowId * kNewWindowOffset);
        if (display) shift(*display * kNewWindowOffset);
    }
    // The size is settled first, as the overlap test on the offset needs it.
    QSizeF size = adjustRestoreMainWindowSize(lpos->width, lpos->height);
    const QList<ScreenInfo> screens = screens_.screens();
    auto pos =
        adjustRestoreMainWindowOffset(lpos->offsetWidth, lpos->offsetHeight, size.width(), size.height(), screens);
    // A frame from a larger screen, or another one, comes back within this
    // screen: its title bar and close button are always reachable.
    const QMarginsF decoration = decorationOf(facility_.window(isSubWindowKind(type) ? windowId.value_or(0) : 0));
    // Without a position the point (0, 0) serves only to fit the size; pos stays empty below, so
    // the window is still centred.
    const QRectF fitted = fitIntoScreens(QRectF(pos.value_or(QPointF()), size), screens, decoration);
    size = fitted.size();
    if (pos) pos = fitted.topLeft();
    qDebug().noquote() << "restore lpos: " + QString::number(size.width()) + "/" + QString::number(size.height()) +
                              ", offset:" + (pos ? QString::number(pos->x()) : "null") + "/" +
                              (pos ? QString::number(pos->y()) : "null") + ", isMaximized: " + text(lpos->isMaximized) +
                              ", isFullscreen: " + text(lpos->isFullscreen);

    // The timers started below are not cancelled by the destructor, so their callbacks rely on
    // this weak pointer.
    std::weak_ptr<bool> alive = alive_;
    const QSize wholeSize = size.toSize();
    if (isSubWindowKind(type)) {
        const int id = *windowId;
        WindowController c = facility_.controller(id);
        auto applyFrame = [&] {
            if (!pos) c.center();
            else c.setFrame(QRect(pos->toPoint(), wholeSize));
        };
        // Full screen comes before maximised when both flags are set, and the stored frame is not
        // applied in this case.
        if (lpos->isFullscreen.value_or(false)) {
            timers_.start(kReapplyDelayMs, [this, alive, id] {
                if (alive.expired()) return;
                // The running window is switched directly, by the hook if there is one; another
                // window is asked by message.
                if (id == selfWindowId_) {
                    if (hooks_.setFullscreen) hooks_.setFullscreen(true);
                    else if (QWidget *w = facility_.window(id)) w->showFullScreen();
                } else {
                    // The lambda captures nothing and takes all it needs as arguments: a coroutine
                    // keeps its parameters in its frame, but captures live in the lambda object,
                    // which is gone once the timer callback returns.
                    auto send = [](MultiWindowFacility &f, int to, int from) -> QCoro::Task<void> {
                        co_await f.invokeMethod(to, QStringLiteral("set_fullscreen"), QStringLiteral("true"), from);
                    };
                    runDetached(send(facility_, id, selfWindowId_), QStringLiteral("Failed to set full screen: "));
                }
            });
        } else if (lpos->isMaximized.value_or(false)) {
            // The normal frame goes first, so that un-maximising returns to it.
            applyFrame();
            timers_.start(kReapplyDelayMs, [this, alive, id] {
                if (alive.expired()) return;
                // The window may have closed during the delay, so it is looked up again.
                if (QWidget *w = facility_.window(id)) w->showMaximized();
            });
        } else {
            applyFrame();
        }
        co_return;
    }

    WindowController main = facility_.controller(0);
    auto applyPosition = [&] {
        if (!pos) main.center();
        else main.setPosition(pos->toPoint());
    };
    // The main window of an outgoing-only build comes back maximised too:
    // this build has no member placement store to do it instead. Its last
    // normal size is set first, so that un-maximising returns to it.
    const bool incomingOnly = incomingOnly_, outgoingOnly = outgoingOnly_;
    // Only the purely incoming edition keeps its present size; it gets its position back and
    // nothing else.
    if (!(incomingOnly && !outgoingOnly)) main.setSize(wholeSize);
    applyPosition();
    if (lpos->isMaximized.value_or(false) && !incomingOnly) main.maximize();
}

} // namespace velmora
