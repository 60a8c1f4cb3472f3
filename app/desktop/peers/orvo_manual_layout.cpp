/*
 * Arranges a manual connection area: a form on top, a divider, and a peer area that takes the
 * remaining height. The form has no layout of its own; measuring and resizing both go through
 * place(), so the height it reports and the positions it later applies come from the same
 * arithmetic. orvoManualFieldWidth decides for that routine whether the actions share the field's
 * line. The widgets handed in are reparented, so Qt's parent tree owns them, and null ones are
 * skipped when adopting or positioning.
 */
#include "desktop/peers/orvo_manual_layout.h"

#include <QFrame>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

OrvoManualScope::OrvoManualScope(QWidget *subtree, QWidget *parent) : QWidget(parent), subtree_(subtree) {
    setObjectName(QStringLiteral("OrvoManualScope"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    if (subtree_) col->addWidget(subtree_);
}

bool OrvoManualScope::contains(const QWidget *place) {
    // The walk starts at the place itself, so a scope counts as inside its own area; a null place
    // ends the loop at once and gives false.
    for (const QWidget *w = place; w; w = w->parentWidget())
        if (qobject_cast<const OrvoManualScope *>(w)) return true;
    return false;
}

namespace {

// The size a widget takes: its hint within its own limits (a fixed size wins).
QSize taken(const QWidget *w) {
    // The maximum is applied last, so it wins over the hint: a widget with setFixedHeight(40) and
    // a hint of 28 is taken as 40 high.
    return w ? w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize()) : QSize();
}

} // namespace

OrvoManualFieldWidth orvoManualFieldWidth(double available, double s) {
    // Room kept for the actions.
    const double actions = 84 + 70 * s;
    // At scale 1 the actions reserve 154, so sharing starts at 354 with a field of 200. The field
    // then grows with the width until 534, where it stops at 380.
    if (available >= 200 * s + actions) return {std::min(available - actions, 380.0), true};
    return {available, false};
}

OrvoManualForm::OrvoManualForm(QWidget *heading, QWidget *help, QWidget *field, QWidget *actions, double textScale,
                               QWidget *parent)
    : QWidget(parent), heading_(heading), help_(help), field_(field), actions_(actions), textScale_(textScale) {
    setObjectName(QStringLiteral("OrvoManualForm"));
    for (QWidget *w : {heading_, help_, field_, actions_})
        if (w) w->setParent(this);
    // Without the height-for-width flag in the policy, a parent layout would not ask
    // heightForWidth() and the wrapped actions could be cut off.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// With apply false nothing moves and only the height is computed, which lets the const size
// queries share this code with resizeEvent().
int OrvoManualForm::place(int width, bool apply) const {
    constexpr int kHelpGap = 6, kRowGap = 6, kActionGap = 10;
    const QSize help = taken(help_);
    const QSize headingHint = taken(heading_);
    const int headingRow = std::max(headingHint.height(), help.height());
    // The heading may shrink to leave the help mark on its line.
    const int headingWidth = std::max(0, std::min(headingHint.width(), width - kHelpGap - help.width()));
    if (apply && heading_)
        heading_->setGeometry(0, (headingRow - headingHint.height()) / 2, headingWidth, headingHint.height());
    if (apply && help_)
        help_->setGeometry(headingWidth + kHelpGap, (headingRow - help.height()) / 2, help.width(), help.height());
    const OrvoManualFieldWidth f = orvoManualFieldWidth(width, textScale_);
    const int top = headingRow + kRowGap;
    const int fieldHeight = taken(field_).height();
    const QSize actions = taken(actions_);
    int bottom;
    // Beside each other, the lower part is centred on the taller one; stacked, the heights and the
    // gap add up.
    if (f.actionsBeside) {
        const int line = std::max(fieldHeight, actions.height());
        if (apply && field_) field_->setGeometry(0, top + (line - fieldHeight) / 2, int(f.field), fieldHeight);
        if (apply && actions_)
            actions_->setGeometry(int(f.field) + kActionGap, top + (line - actions.height()) / 2, actions.width(),
                                  actions.height());
        bottom = top + line;
    } else {
        if (apply && field_) field_->setGeometry(0, top, int(f.field), fieldHeight);
        if (apply && actions_) actions_->setGeometry(0, top + fieldHeight + kRowGap, actions.width(), actions.height());
        bottom = top + fieldHeight + kRowGap + actions.height();
    }
    return bottom;
}

int OrvoManualForm::heightForWidth(int width) const { return place(width, false); }

QSize OrvoManualForm::sizeHint() const { return {600, place(600, false)}; }

// At width 120 the actions are below the field for any text scale that isn't negative, so this
// height already allows for wrapping.
QSize OrvoManualForm::minimumSizeHint() const { return {120, place(120, false)}; }

void OrvoManualForm::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place(width(), true);
}

OrvoManualBody::OrvoManualBody(QWidget *form, QWidget *peers, QWidget *parent)
    : QWidget(parent), form_(form), peers_(peers) {
    setObjectName(QStringLiteral("OrvoManualBody"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 4);
    column->setSpacing(0);
    if (form_) column->addWidget(form_);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("OrvoManualDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    divider->setFixedHeight(14);
    column->addWidget(divider);
    // Only the peers get a stretch factor, so extra height goes to them and not to the form.
    if (peers_) column->addWidget(peers_, 1);
}

} // namespace velmora
