// A tooltip with its own delay for a surface whose spots each tell their
// own text (the cells of a painted list): the pointer resting that long on
// a spot shows textAt(spot); a move restarts the wait, leaving ends it. The
// style's own, longer tooltip delay does not apply on that surface.
#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

// A tooltip text shown as it is: Qt takes what looks like markup as markup,
// and names from outside (a server, a peer) are never drawn as such.
QString plainToolTip(const QString &text);

class DelayedTooltip : public QObject {
    Q_OBJECT
public:
    DelayedTooltip(QWidget *surface, int delayMs, std::function<QString(const QPoint &)> textAt,
                   std::shared_ptr<UiClock> clock);
    ~DelayedTooltip() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPending();

    QPointer<QWidget> surface_;
    int delayMs_;
    std::function<QString(const QPoint &)> textAt_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    QPoint pos_;
};

} // namespace velmora
