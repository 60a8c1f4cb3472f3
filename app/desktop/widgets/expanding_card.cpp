/*
 * Shows a header with an arrow button above an optional detail widget. A click on the header and a
 * toggle of the arrow both end in setExpanded, which keeps the flag, the arrow, the detail's
 * visibility and the signal in step. The constructor must have run the layout setup before
 * setDetail can add to it.
 */
#include "desktop/widgets/expanding_card.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

ExpandingCard::ExpandingCard(QWidget *parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    headerArea_ = new QWidget(this);
    auto *row = new QHBoxLayout(headerArea_);
    row->setContentsMargins(0, 0, 0, 0);
    headerLayout_ = new QHBoxLayout;
    headerLayout_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(headerLayout_, 1);
    toggle_ = new QToolButton(headerArea_);
    toggle_->setObjectName(QStringLiteral("expandToggle"));
    toggle_->setAutoRaise(true);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setCheckable(true);
    row->addWidget(toggle_, 0, Qt::AlignTop);
    column->addWidget(headerArea_);
    connect(toggle_, &QToolButton::toggled, this, &ExpandingCard::setExpanded);
}

void ExpandingCard::setDetail(QWidget *detail) {
    // The card owns its detail, so the earlier one is destroyed here; null just removes it.
    delete detail_;
    detail_ = detail;
    if (!detail_) return;
    detail_->setParent(this);
    detail_->setCursor(Qt::IBeamCursor);
    layout()->addWidget(detail_);
    detail_->setVisible(expanded_);
}

void ExpandingCard::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    // The flag must change before setChecked: that call emits toggled, which enters setExpanded
    // again, and the equality test above then ends the recursion.
    expanded_ = expanded;
    toggle_->setChecked(expanded);
    toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (detail_) detail_->setVisible(expanded);
    emit expandedChanged(expanded);
}

bool ExpandingCard::onHeader(const QPoint &pos) const { return headerArea_->geometry().contains(pos); }

void ExpandingCard::mousePressEvent(QMouseEvent *event) {
    pressedOnHeader_ = event->button() == Qt::LeftButton && onHeader(event->position().toPoint());
    if (pressedOnHeader_) event->accept();
    else QFrame::mousePressEvent(event);
}

void ExpandingCard::mouseReleaseEvent(QMouseEvent *event) {
    // A press that ends off the header (a drag away) changes nothing.
    const bool toggles = pressedOnHeader_ && event->button() == Qt::LeftButton && onHeader(event->position().toPoint());
    // Cleared on a release whatever the outcome, so one press can toggle the card once at most.
    pressedOnHeader_ = false;
    if (!toggles) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    setExpanded(!expanded_);
}

} // namespace velmora
