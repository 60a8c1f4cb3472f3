#include "desktop/settings/remote_click_guard.h"

#include "common/small_functions.h"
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

// Takes every pointer and key event over the area while it is shown.
class Shield : public QWidget {
public:
    explicit Shield(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("SettingsInputShield"));
        setFocusPolicy(Qt::StrongFocus);
        hide();
    }
    bool veiled = false;

protected:
    bool event(QEvent *e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            e->accept();
            return true;
        default:
            return QWidget::event(e);
        }
    }
    void paintEvent(QPaintEvent *) override {
        if (!veiled) return;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
};

QCoro::Task<void> askPermission(QPointer<RemoteClickGuard> guard, VelmoraImpl &core) {
    auto ask = canBeBlocked(core, guard);
    const bool may = co_await ask;
    if (guard) guard->canBlock.set(may);
}

} // namespace

RemoteClickGuard::RemoteClickGuard(AppInstance &app, QWidget *area, std::shared_ptr<UiClock> clock)
    : QObject(area), app_(app), area_(area), clock_(std::move(clock)), timer_(clock_->createTimer(false)),
      shield_(new Shield(area)) {
    area->installEventFilter(this);
    timer_->onTimeout = [this] { checkPermission(); };
    timer_->start(kCheckPeriodMs);
    checkPermission();
    canBlock.subscribe(this, [this](bool) { refresh(); });
    inputBlocked.subscribe(this, [this](bool) { refresh(); });
    app_.stateGlobal().activeConnectionCount.subscribe(this, [this](int) { refresh(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) checkPointer();
    });
}

RemoteClickGuard::~RemoteClickGuard() { timer_->stop(); }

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
    auto *shield = static_cast<Shield *>(shield_);
    const bool veiled = isVeiled();
    shield->veiled = veiled;
    const bool shown = veiled || inputBlocked();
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
        if (event->type() == QEvent::Enter) checkPointer();
        else if (event->type() == QEvent::Leave) inputBlocked.set(false);
        else if (event->type() == QEvent::Resize) shield_->setGeometry(area_->rect());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velmora
