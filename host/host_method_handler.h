// The host's answers on one window's channel "app/host".
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace velmora::host {

class HostMethodChannel;
class MainAppWindow;

class HostMethodHandler {
public:
    // window: the calling window (may go away); main: the quit sender and
    // relative-mouse owner for every engine.
    HostMethodHandler(MainAppWindow &main, HostMethodChannel &channel, QWidget *window);

    QCoro::Task<QVariant> handle(QString method, QVariant argument);

    QWidget *callingWindow() const { return window_; }

private:
    QCoro::Task<QVariant> testFeed(bool verify);
    QVariant bumpMouse(const QVariant &argument);

    MainAppWindow &main_;
    HostMethodChannel &channel_;
    QPointer<QWidget> window_;
};

} // namespace velmora::host
