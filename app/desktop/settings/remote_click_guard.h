// Keeps a remote controller from changing this machine's settings through
// the settings page: while the permissions let a peer be held back and a
// peer watches the screen, the page is veiled; and a click that comes right
// after a mouse move of the peer is swallowed.
#pragma once

#include "platform/rx.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace velmora {

class AppInstance;
class InputShield;
class UiClock;
class UiTimer;

class RemoteClickGuard : public QObject {
    Q_OBJECT
public:
    // Guards area (the tab list and the page); the clock drives the 1 s
    // permission check and the 120 ms pointer check.
    RemoteClickGuard(AppInstance &app, QWidget *area, std::shared_ptr<UiClock> clock);
    ~RemoteClickGuard() override;

    Rx<bool> inputBlocked{false};
    Rx<bool> canBlock{false};
    // Shown over the area: black at half opacity when veiled, clear while
    // only the pointer check holds input back.
    QWidget *shield() const;
    bool isVeiled() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void checkPermission();
    void checkPointer();
    void refresh();

    AppInstance &app_;
    QPointer<QWidget> area_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    InputShield *shield_;
};

} // namespace velmora
