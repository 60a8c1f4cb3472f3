// The close countdown of a finished transfer (five seconds), with its
// keep-open and close buttons; shared by the file-transfer window's panel
// and the remote window's dock and paste panel.
#pragma once

#include "platform/clock.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace velmora {

class TransferCountdown;

// The close countdown of a finished transfer, with its keep-open and close buttons.
class TransferDoneCountdown : public QWidget {
    Q_OBJECT
public:
    TransferDoneCountdown(bool active, bool closesWindow, std::function<void()> onKeepOpen,
                          std::function<void()> onClose, std::shared_ptr<UiClock> clock = makeQtUiClock(),
                          QWidget *parent = nullptr);
    void setActive(bool active);
    bool active() const { return active_; }
    int secondsLeft() const;
    QString text() const;
    QPushButton *keepOpenButton() const { return keepOpen_; }
    QPushButton *closeButton() const { return close_; }

private:
    void refresh();
    bool active_;
    bool closesWindow_;
    std::function<void()> onKeepOpen_;
    std::function<void()> onClose_;
    TransferCountdown *countdown_;
    QLabel *label_;
    QPushButton *keepOpen_;
    QPushButton *close_;
};

} // namespace velmora
