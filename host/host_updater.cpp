#include "host_updater.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace velmora::host {

TarrowUpdater::~TarrowUpdater() {
    // After the application object the alert is gone with it.
    if (alert_ && QCoreApplication::instance()) delete alert_.data();
}

void TarrowUpdater::check() {
    // No update source is configured for this build.
    throw UpdateError(QStringLiteral("尚未設定正式 Mac 更新來源。請稍後再試。"));
}

bool TarrowUpdater::allowTermination() {
    // Without a pending installation the core is not even asked.
    if (!installationPending() && !updateSessionInProgress()) {
        lastRefusal_.invalidate();
        return true;
    }
    if (canUpdate && canUpdate()) {
        lastRefusal_.invalidate();
        return true;
    }
    const bool newAttempt = !lastRefusal_.isValid() || lastRefusal_.elapsed() >= quitAttemptGapMs;
    lastRefusal_.restart();
    if (newAttempt) {
        if (showRefusalAlert) showRefusalAlert();
        else openRefusalAlert();
    }
    return false;
}

void TarrowUpdater::openRefusalAlert() {
    if (alert_) {
        alert_->raise();
        alert_->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("更新尚未安裝"), QStringLiteral("更新尚未安裝"),
                                QMessageBox::NoButton);
    box->setInformativeText(QStringLiteral("仍有遠端連線或傳檔視窗。請先結束它們，再按更新視窗的安裝並重新啟動。"));
    box->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    alert_ = box;
    // Not exec(): a nested loop would run the app's repeated quit requests
    // inside the alert.
    box->open();
}

RelativeMouseService::~RelativeMouseService() = default;
bool RelativeMouseService::enable(HostMethodChannel &, QWidget *) { return false; }
bool RelativeMouseService::owns(const HostMethodChannel &) const { return false; }
void RelativeMouseService::end() {}
bool RelativeMouseService::isOn() const { return false; }
void RelativeMouseService::associateMouseAndCursor() {}

} // namespace velmora::host
