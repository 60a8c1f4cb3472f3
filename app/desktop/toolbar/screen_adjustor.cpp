/*
 * Works out a window frame that shows the remote display at the canvas's current scale, and
 * applies it through the window controller. isWindowCanBeAdjusted and doAdjustWindow share one
 * path: both refresh currentScreen_ through updateScreen and then await getAdjustedWindowFrame,
 * which gathers the sizes and leaves the arithmetic to fitWindowFrame. The check only asks whether
 * a frame comes out; the action sets it. Without a recorded screen the path yields no frame, so
 * updateScreen has to come first. QPointers are tested after waits, because the FFI object or the
 * widget may be deleted meanwhile.
 */
#include "desktop/toolbar/screen_adjustor.h"

#include "desktop/toolbar/display_menu.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"
#include "platform/platform_channel.h"
#include "utils/multi_window_manager.h"

#include <QDebug>
#include <QScreen>
#include <QWidget>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace velmora {

namespace {
constexpr double kMinSide = 300;
constexpr int kFullscreenExitWaitMs = 700;
} // namespace

std::optional<QRectF> fitWindowFrame(const WindowFit &fit) {
    // A 1000 x 800 window at (100, 100) with a 990 x 760 view has chrome of 10 x 40. For a 1280 x
    // 720 remote and no borders the new size is 1290 x 760. Centring gives left -45 and top 120,
    // and on a screen that starts at 0 the left edge is then moved to 0.
    const double chromeW = fit.windowFrame.width() - fit.viewSize.width();
    const double chromeH = fit.windowFrame.height() - fit.viewSize.height();
    const double w = fit.remoteSize.width() + fit.borderAllowance.width() + chromeW;
    const double h = fit.remoteSize.height() + fit.borderAllowance.height() + chromeH;
    double left = fit.windowFrame.left() + (fit.windowFrame.width() - w) / 2;
    double top = fit.windowFrame.top() + (fit.windowFrame.height() - h) / 2;
    const QRectF &screen = fit.effectiveScreen;
    // Chrome down to -0.1 is tolerated, which leaves room for rounding.
    if (chromeW < -0.1 || chromeH < -0.1) return std::nullopt;
    if (w < kMinSide || h < kMinSide) return std::nullopt;
    if (w > screen.width() || h > screen.height()) return std::nullopt;
    // The size is already known to fit the screen, so pulling the frame back from the right or
    // bottom edge below cannot push it past the left or top one.
    left = std::max(left, screen.left());
    top = std::max(top, screen.top());
    const double right = screen.left() + screen.width();
    const double bottom = screen.top() + screen.height();
    if (left + w > right) left = right - w;
    if (top + h > bottom) top = bottom - h;
    return QRectF(left, top, w, h);
}

std::optional<QRectF> effectiveScreenFrame(const QRectF &visibleFrame, bool fullscreenForMenu,
                                           const std::optional<QVariant> &workArea) {
    if (!fullscreenForMenu) return visibleFrame;
    if (!workArea) return std::nullopt;
    const QVariantList size = workArea->toList();
    // Takes only a list of exactly two values that convert to numbers.
    if (workArea->typeId() != QMetaType::QVariantList || size.size() != 2) return std::nullopt;
    bool okW = false, okH = false;
    const double w = size[0].toDouble(&okW), h = size[1].toDouble(&okH);
    if (!okW || !okH) return std::nullopt;
    // Each side takes the smaller value: a visible frame of 1920 x 1080 with a work area of 1920 x
    // 1055 gives 1920 x 1055, placed at the visible frame's corner.
    return QRectF(visibleFrame.topLeft(),
                  QSizeF(std::min(w, visibleFrame.width()), std::min(h, visibleFrame.height())));
}

ScreenAdjustor::ScreenAdjustor(FFI &ffi, std::function<void()> exitFullscreen)
    : ffi_(&ffi), exitFullscreen_(std::move(exitFullscreen)) {}

int ScreenAdjustor::windowId() const { return ffi_ ? ffi_->instance().stateGlobal().windowId : -1; }

bool ScreenAdjustor::isFullscreen() const { return ffi_ && ffi_->instance().stateGlobal().fullscreen(); }

QWidget *ScreenAdjustor::view(QWidget *context) const {
    // A given context stands for its top-level window; without one the instance's own window is
    // used, if there is one.
    if (context) return context->window();
    if (!ffi_ || !ffi_->instance().hasWindow()) return nullptr;
    return &ffi_->instance().window();
}

std::optional<ScreenRecord> ScreenAdjustor::getCurrentScreen() const {
    QWidget *w = view(nullptr);
    QScreen *screen = w ? w->screen() : nullptr;
    if (!screen) {
        qDebug().noquote() << QStringLiteral("Failed to get current window screen: the window shows on no screen");
        return std::nullopt;
    }
    return ScreenRecord{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()};
}

void ScreenAdjustor::updateScreen() { currentScreen_ = getCurrentScreen(); }

// No value means unknown, either because there is no window manager object or because the
// controller threw. Callers must not read that as "not maximised".
std::optional<bool> ScreenAdjustor::isWindowMaximized() const {
    if (!ffi_ || !ffi_->instance().multiWindow) return std::nullopt;
    try {
        return ffi_->instance().multiWindow->controller(windowId()).isMaximized();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::getEffectiveScreenFrame(bool forMenu) {
    if (!currentScreen_) co_return std::nullopt;
    // Copied before the await, since updateScreen may replace currentScreen_ while the host is
    // being asked.
    const QRectF visible = currentScreen_->visibleFrame;
    const bool fullscreenForMenu = forMenu && isFullscreen();
    std::optional<QVariant> answer;
    if (fullscreenForMenu) {
        HostChannel *host = ffi_ ? ffi_->instance().hostChannel() : nullptr;
        if (host) {
            try {
                auto call = host->invokeMethod(QStringLiteral("getMacOSWorkAreaSize"), QVariant());
                const QVariant v = co_await std::move(call);
                // A missing host, a null answer or an exception leaves answer empty, and
                // effectiveScreenFrame then yields no area for the full screen case.
                if (v.isValid() && !v.isNull()) answer = v;
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Failed to get the work area: ") + QString::fromUtf8(e.what());
            }
        }
    }
    co_return effectiveScreenFrame(visible, fullscreenForMenu, answer);
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::getAdjustedWindowFrame(QSizeF viewSize, bool forMenu) {
    if (!currentScreen_ || !ffi_) co_return std::nullopt;
    AppInstance &app = ffi_->instance();
    std::optional<QRect> frame;
    if (app.multiWindow) frame = app.multiWindow->controller(windowId()).frame();
    if (!frame) {
        qDebug().noquote() << QStringLiteral("Failed to get frame of window ") + QString::number(windowId()) +
                                  QStringLiteral(", it may be hidden");
        co_return std::nullopt;
    }
    CanvasModel &canvas = *ffi_->canvasModel();
    QSizeF borders;
    // The menu check can run while the window is still in full screen, and then a fixed allowance
    // replaces the canvas's margins. doAdjustWindow passes false for forMenu and so uses the
    // margins.
    if (forMenu && isFullscreen()) borders = QSizeF(2, 30);
    else borders = QSizeF(canvas.leftToEdge() + canvas.rightToEdge(), canvas.topToEdge() + canvas.bottomToEdge());
    // The canvas is read completely before the await, so the calculation after it works on copies.
    const QSizeF remote(canvas.getDisplayWidth() * canvas.scale(), canvas.getDisplayHeight() * canvas.scale());
    QPointer<FFI> weak = ffi_;
    auto effectiveRead = getEffectiveScreenFrame(forMenu);
    const std::optional<QRectF> effective = co_await std::move(effectiveRead);
    if (!effective || !weak) co_return std::nullopt;
    co_return fitWindowFrame(WindowFit{QRectF(*frame), viewSize, borders, remote, *effective});
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted(QWidget *context) {
    QPointer<QWidget> v = view(context);
    if (!v || !ffi_) co_return false;
    const QSizeF viewSize(v->size());
    QPointer<FFI> weak = ffi_;
    auto styleRead = ffi_->instance().core().sessionGetViewStyle(ffi_->sessionId());
    const QString style = (co_await std::move(styleRead)).value_or(QString());
    // Only the "original" style allows an adjustment; a session without a stored style gives an
    // empty text and is refused too.
    if (!weak || style != QLatin1String("original")) co_return false;
    RegistryTags tags(weak->instance().registry());
    auto *count = tags.lookup<RemoteCountState::Observable>(RemoteCountState::tag());
    // Exactly one remote must be counted for this window; a missing counter also refuses.
    if (!count || (*count)() != 1) co_return false;
    updateScreen();
    if (!currentScreen_) co_return false;
    auto frameRead = getAdjustedWindowFrame(viewSize, true);
    const std::optional<QRectF> frame = co_await std::move(frameRead);
    co_return frame.has_value();
}

QCoro::Task<void> ScreenAdjustor::doAdjustWindow(QWidget *context) {
    QPointer<QWidget> v = view(context);
    if (!v || !ffi_) co_return;
    QPointer<FFI> weak = ffi_;
    updateScreen();
    if (!currentScreen_) co_return;
    // Read before the callback below, which may change the state. The callback runs in either
    // case; only the wait depends on this value.
    const bool wasFullscreen = isFullscreen();
    if (exitFullscreen_) exitFullscreen_();
    if (wasFullscreen) {
        // The window manager needs a moment to bring the window back.
        co_await QCoro::sleepFor(std::chrono::milliseconds(kFullscreenExitWaitMs));
        if (!weak || !v) co_return;
        // The screen is recorded again, because leaving full screen may change where the window is
        // and how much room it has.
        updateScreen();
    }
    // The view is measured here rather than at the start, so that its size belongs to the same
    // window state as the frame it is compared with.
    auto frameRead = getAdjustedWindowFrame(QSizeF(v->size()), false);
    const std::optional<QRectF> frame = co_await std::move(frameRead);
    if (!frame || !weak) co_return;
    AppInstance &app = weak->instance();
    try {
        app.multiWindow->controller(windowId()).setFrame(frame->toRect());
    } catch (const std::exception &) {
        co_return;
    }
    // Reached only when setFrame did not throw, so a failed resize leaves the recorded maximised
    // state as it was.
    app.stateGlobal().setMaximized(false);
}

QWidget *ScreenAdjustor::adjustWindow(QWidget *context) {
    QPointer<QWidget> ctx(context);
    QPointer<FFI> weak = ffi_;
    std::shared_ptr<ScreenAdjustor> self = shared_from_this();
    // The slot is given a coroutine that yields its items, because the check has to wait for the
    // core. An empty list means the window cannot be adjusted.
    return new toolbar::MenuSlot([self, ctx, weak]() -> QCoro::Task<QList<QWidget *>> {
        QList<QWidget *> items;
        if (!weak) co_return items;
        auto check = self->isWindowCanBeAdjusted(ctx);
        const bool can = co_await std::move(check);
        if (!can || !weak) co_return items;
        auto *item = new toolbar::MenuButton(
            [self, ctx, weak] {
                auto run = [](std::shared_ptr<ScreenAdjustor> adjustor, QPointer<QWidget> c) -> QCoro::Task<void> {
                    auto adjust = adjustor->doAdjustWindow(c);
                    co_await std::move(adjust);
                };
                // If the context widget is gone by the time of the click, ctx is null and
                // doAdjustWindow falls back to the instance's window.
                if (weak) runDetached(run(self, ctx), QStringLiteral("adjust window: "));
            },
            toolbar::menuText(toolbar::entryText(*weak, QStringLiteral("Adjust Window"))), weak.data());
        item->setObjectName(QStringLiteral("adjustWindow"));
        items << item << new toolbar::MenuDivider;
        co_return items;
    });
}

} // namespace velmora
