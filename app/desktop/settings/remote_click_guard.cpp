/*
 * Covers a guarded area with an input shield whenever either of two flags calls for it. A timer
 * asks the core for the permission flag, while pointer entry and application activation start the
 * check behind the other flag. Both flags and the connection count lead to refresh(), which alone
 * sets the shield's colour, size and visibility. Neither question is put to the core before the
 * bridge is bound.
 */
#include "desktop/settings/remote_click_guard.h"

#include "common/small_functions.h"
#include "common/widgets/small_views.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/clock.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace velmora {
namespace {

constexpr int kCheckPeriodMs = 1000;

// The guard can be destroyed while the core is answering, so it travels as a QPointer and is
// tested again after the await.
QCoro::Task<void> askPermission(QPointer<RemoteClickGuard> guard, VelmoraImpl &core) {
    auto ask = canBeBlocked(core, guard);
    const bool may = co_await ask;
    if (guard) guard->canBlock.set(may);
}

} // namespace

RemoteClickGuard::RemoteClickGuard(AppInstance &app, QWidget *area, std::shared_ptr<UiClock> clock)
    : QObject(area), app_(app), area_(area), clock_(std::move(clock)), timer_(clock_->createTimer(false)),
      shield_(new InputShield(area)) {
    area->installEventFilter(this);
    timer_->onTimeout = [this] { checkPermission(); };
    timer_->start(kCheckPeriodMs);
    // Asks at once, so the first answer does not wait for a full timer period.
    checkPermission();
    canBlock.subscribe(this, [this](bool) { refresh(); });
    inputBlocked.subscribe(this, [this](bool) { refresh(); });
    app_.stateGlobal().activeConnectionCount.subscribe(this, [this](int) { refresh(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) checkPointer();
    });
}

RemoteClickGuard::~RemoteClickGuard() { timer_->stop(); }

QWidget *RemoteClickGuard::shield() const { return shield_; }

// With canBlock true and one connection the area is veiled; with no connection it is not, whatever
// canBlock says.
bool RemoteClickGuard::isVeiled() const { return canBlock() && app_.stateGlobal().activeConnectionCount() > 0; }

void RemoteClickGuard::checkPermission() {
    if (!app_.platformFFI().isBound()) return;
    runDetached(askPermission(this, app_.core()), QStringLiteral("Failed to check the control permissions: "));
}

void RemoteClickGuard::checkPointer() {
    if (!app_.platformFFI().isBound()) return;
    VelmoraImpl *core = &app_.core();
    runDetached(shouldBeBlocked(
                    inputBlocked, [core, this] { return canBeBlocked(*core, this); }, *core, clock_, this),
                QStringLiteral("Failed to check the pointer: "));
}

void RemoteClickGuard::refresh() {
    InputShield *shield = shield_;
    const bool veiled = isVeiled();
    shield->setVeil(veiled ? QColor(0, 0, 0, 128) : QColor(Qt::transparent));
    const bool shown = veiled || inputBlocked();
    // rect() is in the area's own coordinates, which suits a shield lying inside it.
    if (area_) shield->setGeometry(area_->rect());
    shield->setVisible(shown);
    if (shown) {
        shield->raise();
        // Keys typed meanwhile land on the shield, not on a field below.
        shield->setFocus();
    }
    shield->update();
}

bool RemoteClickGuard::eventFilter(QObject *watched, QEvent *event) {
    if (watched == area_) {
        // Leaving lifts the pointer block, so each new entry is judged afresh by its own check.
        if (event->type() == QEvent::Enter) checkPointer();
        else if (event->type() == QEvent::Leave) inputBlocked.set(false);
        else if (event->type() == QEvent::Resize) shield_->setGeometry(area_->rect());
    }
    // The filter only observes: the base call lets the event go on to the area.
    return QObject::eventFilter(watched, event);
}

} // namespace velmora
