// A button of fixed width whose label shrinks to fit.
#pragma once

#include "common/ui_services.h"

#include <QAbstractButton>
#include <QString>

#include <functional>

namespace velmora {

// A 150-wide button with a white outline and a one-line label that shrinks
// to fit.
class FixedWidthButton : public QAbstractButton {
    Q_OBJECT
public:
    FixedWidthButton(const UiServices &services, const QString &textKey, std::function<void()> onTap,
                     QWidget *parent = nullptr);
    QSize sizeHint() const override;
    int labelPixelSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool hovered_ = false;
};

} // namespace velmora
