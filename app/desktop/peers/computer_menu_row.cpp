/*
 * Builds the rows of a popup menu from entries that hold a recipe for the content, not the content
 * itself. The static makers of ComputerMenuRowEntry store a builder function and a click action,
 * and build() runs the builder and wraps the result in a new ComputerMenuRow. The row adds what
 * its kinds have in common: padding, the hover highlight and a click that closes the menu before
 * the action runs.
 */
#include "desktop/peers/computer_menu_row.h"

#include "common/widgets/svg_icon.h"
#include "desktop/widgets/material_mod_popup_menu.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace velmora {

namespace {

const QByteArray kDesktopIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M21 2H3c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h7v2H8v2h8v-2h-2v-2h7c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zm0 14H3V4h18v12z" fill="currentColor"/></svg>)";

// Plain text format, so that a title containing markup characters is shown literally instead of
// being rendered. The label has no parent yet; the layout it is added to provides one.
QLabel *plainLabel(const QString &text, int size, int weight) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    return label;
}

} // namespace

ComputerMenuRow::ComputerMenuRow(QWidget *child, std::function<void()> onTap, bool isHeader, QColor primary,
                                 QWidget *parent)
    : QWidget(parent), onTap_(std::move(onTap)), header_(isHeader), primary_(primary) {
    setObjectName(isHeader ? QStringLiteral("ComputerMenuHeader") : QStringLiteral("ComputerMenuRow"));
    setMinimumHeight(isHeader ? 36 : 38);
    auto *row = new QHBoxLayout(this);
    // The 5 px match the inset of the hover highlight in paintEvent(), and the 12 px are the
    // padding inside it.
    row->setContentsMargins(5 + 12, 4, 5 + 12, 4);
    row->addWidget(child, 1, Qt::AlignLeft | Qt::AlignVCenter);
    if (isHeader) setAccessibleDescription(QStringLiteral("heading"));
    if (!isHeader && onTap_) setCursor(Qt::PointingHandCursor);
}

void ComputerMenuRow::enterEvent(QEnterEvent *e) {
    QWidget::enterEvent(e);
    // Only a row that can be clicked lights up; a header or a row without an action stays plain.
    hovered_ = !header_ && onTap_;
    update();
}

void ComputerMenuRow::leaveEvent(QEvent *e) {
    QWidget::leaveEvent(e);
    hovered_ = false;
    update();
}

void ComputerMenuRow::mouseReleaseEvent(QMouseEvent *e) {
    if (header_ || !onTap_ || e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    // The action is copied first because closing the menu may destroy this row and its onTap_ with
    // it. Nothing of the row may be used after that call.
    const std::function<void()> tap = onTap_;
    closeEnclosingMenu(this);
    tap();
}

void ComputerMenuRow::paintEvent(QPaintEvent *) {
    if (!hovered_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = primary_;
    c.setAlphaF(0.10);
    QPainterPath path;
    // The highlight leaves 5 px free on the left and right but takes the full height.
    path.addRoundedRect(QRectF(rect()).adjusted(5, 0, -5, 0), 6, 6);
    p.fillPath(path, c);
}

std::shared_ptr<ComputerMenuRowEntry> ComputerMenuRowEntry::header(const QString &title, QColor primary) {
    // The constructor is private, which rules out std::make_shared. No action is set, so the row
    // stays inert.
    std::shared_ptr<ComputerMenuRowEntry> e(new ComputerMenuRowEntry);
    e->header_ = true;
    e->primary_ = primary;
    // Captures values only, so it can run whenever the menu is built and makes new widgets each
    // time; the row that receives them takes them over.
    e->child_ = [title, primary] {
        auto *box = new QWidget;
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *icon = new QLabel(box);
        icon->setPixmap(svgPixmap(kDesktopIcon, primary, 16));
        row->addWidget(icon);
        auto *text = plainLabel(title, 16, 500);
        text->setObjectName(QStringLiteral("ComputerMenuTitle"));
        row->addWidget(text, 1);
        return box;
    };
    return e;
}

std::shared_ptr<ComputerMenuRowEntry> ComputerMenuRowEntry::button(MenuEntryButton::ChildBuilder child,
                                                                   std::function<void()> onTap) {
    std::shared_ptr<ComputerMenuRowEntry> e(new ComputerMenuRowEntry);
    e->onTap_ = std::move(onTap);
    // No colour is set here, so build() falls back to its default for the highlight.
    e->child_ = [child] {
        MenuTextStyle style;
        style.size = 14;
        return child(style);
    };
    return e;
}

std::shared_ptr<ComputerMenuRowEntry> ComputerMenuRowEntry::check(const QString &text, bool checked, QColor primary,
                                                                  std::function<void()> onTap) {
    std::shared_ptr<ComputerMenuRowEntry> e(new ComputerMenuRowEntry);
    e->onTap_ = std::move(onTap);
    e->primary_ = primary;
    // The box shows the state given when the entry was made. A click does not flip it: the action
    // has to change the setting, and a new entry shows the result.
    e->child_ = [text, checked, primary] {
        auto *box = new QWidget;
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(plainLabel(text, 14, 400), 1);
        auto *mark = new MenuCheckBox(primary, box);
        mark->setObjectName(QStringLiteral("ComputerMenuCheck"));
        mark->setChecked(checked);
        mark->setInteractive(false);
        // Lets the mouse events fall through to the row; otherwise a click on the box itself would
        // not reach the row's release handler.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(mark);
        return box;
    };
    return e;
}

QList<QWidget *> ComputerMenuRowEntry::build(QWidget *, const MenuConfig &) {
    // A colour that was not set is invalid, which selects the fallback.
    return {new ComputerMenuRow(child_(), onTap_, header_, primary_.isValid() ? primary_ : QColor(0xFF0071FF))};
}

} // namespace velmora
