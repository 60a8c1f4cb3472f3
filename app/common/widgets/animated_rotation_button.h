// An icon button that turns once around on each press (refresh buttons).
#pragma once

#include <QIcon>
#include <QString>
#include <QToolButton>

#include <functional>

class QVariantAnimation;

namespace velmora {

// An icon button that turns once around on each press.
class AnimatedRotationButton : public QToolButton {
    Q_OBJECT
public:
    AnimatedRotationButton(std::function<void()> onPressed, std::function<void(bool)> onHover, QIcon icon,
                           QString tooltip, QWidget *parent = nullptr);
    int turns() const { return turns_; }
    double angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void()> onPressed_;
    std::function<void(bool)> onHover_;
    int turns_ = 0;
    double angle_ = 0;
    QVariantAnimation *animation_;
};

} // namespace velmora
