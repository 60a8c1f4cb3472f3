// The host's game-input capture on X11: for one window and one request of
// the app's game mode, the window's mouse is reported over the window's
// channel "brisel/game_input" ("input"). A locked capture holds pointer and
// keyboard, hides the cursor and reports raw movement, wheel steps and
// buttons; an unlocked one only watches for its end. Alt+click in the
// window, or the window losing the focus, ends it with "stopped".
#pragma once

#include "host_channel.h"
#include "utils/relative_mouse_accumulator.h"
#include "x11_pointer_capture.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {
class MethodCallError;
}

namespace velmora::host {

inline constexpr const char *kGameInputChannelName = "brisel/game_input";

// One capture at a time in the whole process, made by the host's start-up.
class TarrowGameMouse : public QObject, public PointerCaptureListener {
    Q_OBJECT
public:
    using BackendFactory = std::function<std::unique_ptr<PointerCaptureBackend>(PointerCaptureListener &)>;
    // The back end is made at the first start, once the application runs.
    explicit TarrowGameMouse(BackendFactory factory = makeXcbPointerCaptureBackend);
    ~TarrowGameMouse() override;

    // Gives an engine's game-input channel its handler of the app's calls;
    // window is the engine's window (it may go away).
    void registerChannel(HostMethodChannel &channel, QWidget *window);
    QCoro::Task<QVariant> handle(HostMethodChannel &channel, QPointer<QWidget> window, QString method,
                                 QVariant argument);

    // Ends any capture and begins one for channel; the refusal, if any.
    std::optional<MethodCallError> start(HostMethodChannel &channel, QWidget &window, const QString &request,
                                         bool lock);
    // Ends the capture; with notify its channel hears "stopped" first.
    void stop(bool notify);
    void send(const QString &type, qint64 x, qint64 y);

    bool capturing() const { return channel_ != nullptr; }
    bool locked() const { return locked_; }
    bool owns(const HostMethodChannel &channel) const { return channel_ == &channel; }
    const QString &request() const { return request_; }
    double pendingDx() const { return accumulator_.accX(); }
    double pendingDy() const { return accumulator_.accY(); }

    void onRawMotion(const RawPointerMotion &motion) override;
    bool onKeyPress(QWidget *, bool, bool) override { return false; }
    bool onButtonPress(QWidget *window, int button, bool alt) override;
    bool onButtonRelease(QWidget *window, int button) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The capture's window, active, holds this event.
    bool watches(QWidget *window) const;
    bool ownerActive() const;

    BackendFactory factory_;
    std::unique_ptr<PointerCaptureBackend> backend_;
    HostMethodChannel *channel_ = nullptr; // engines' channels live as long as the process
    QPointer<QWidget> window_;
    QString request_;
    bool locked_ = false;
    bool rawMotion_ = false;
    bool filtering_ = false;
    RawMotionDeltas deltas_;
    RelativeMouseAccumulator accumulator_;
};

} // namespace velmora::host
