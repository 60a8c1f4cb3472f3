// The control that asks the host to start its signed updater: a settings row
// (title, subtitle, "檢查並更新") or, compact, an icon button. It only starts
// the host's check and shows why starting failed; the host's own window does
// the rest.
#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmora {

class AppInstance;

class MacTarrowUpdateTile : public QWidget {
    Q_OBJECT
public:
    // askHost calls "installTarrowUpdate" on the host channel; a host error
    // arrives as MethodCallError.
    using AskHost = std::function<QCoro::Task<void>()>;
    MacTarrowUpdateTile(bool compact, AskHost askHost, QWidget *parent = nullptr);
    // Asking the host of the app's window.
    MacTarrowUpdateTile(bool compact, AppInstance &app, QWidget *parent = nullptr);

    bool busy() const { return busy_; }
    const std::optional<QString> &message() const { return message_; }
    QLabel *subtitle() const { return subtitle_; }
    QPushButton *button() const { return button_; }
    QToolButton *iconButton() const { return icon_; }

    // Pressing the button.
    void check();

private:
    QCoro::Task<void> run();
    void redraw();

    bool compact_;
    AskHost askHost_;
    bool busy_ = false;
    std::optional<QString> message_;
    QLabel *subtitle_ = nullptr;
    QPushButton *button_ = nullptr;
    QToolButton *icon_ = nullptr;
};

} // namespace velmora
