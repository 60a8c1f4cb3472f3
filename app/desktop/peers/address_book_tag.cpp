#include "desktop/peers/address_book_tag.h"

#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/window_helpers.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace velmora {

namespace {

const QString kUntagged = QStringLiteral("Untagged");

} // namespace

AddressBookTag::AddressBookTag(AppInstance &app, QString name, Rx<QStringList> &tags, std::function<void()> onTap,
                               QWidget *parent)
    : QWidget(parent), app_(&app), name_(std::move(name)), onTap_(std::move(onTap)),
      selected_(tags.value().contains(name_)) {
    setObjectName(QStringLiteral("addressBookTag"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    tags.subscribe(this, [this](const QStringList &now) {
        const bool selected = now.contains(name_);
        if (selected == selected_) return;
        selected_ = selected;
        update();
    });
}

QString AddressBookTag::label() const {
    if (name_ != kUntagged || !app_) return name_;
    return globalDialogManager(*app_).services().tr(kUntagged);
}

bool AddressBookTag::hasDot() const { return name_ != kUntagged; }

int AddressBookTag::fixedWidth() const { return 2 * (kMargin + kInsetX) + (hasDot() ? kDot + kDotGap : 0); }

QSize AddressBookTag::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int content = std::max(metrics.height(), hasDot() ? kDot : 0);
    return {fixedWidth() + metrics.horizontalAdvance(label()), content + 2 * (kMargin + kInsetY)};
}

QSize AddressBookTag::minimumSizeHint() const {
    // Room for the dot and an ellipsis: a long name is cut, not the dialog widened.
    return {fixedWidth() + fontMetrics().horizontalAdvance(QStringLiteral("…")), sizeHint().height()};
}

void AddressBookTag::paintEvent(QPaintEvent *) {
    if (!app_) return;
    const QColor tagColor = QColor::fromRgba(app_->windowStores().abModel.getCurrentAbTagColor(name_));
    // The look's background colour as this widget's palette carries it, so
    // that fill and text always come from the same look.
    const QColor fill = selected_ ? tagColor : palette().color(QPalette::Base);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(chip, kRadius, kRadius);
    const QRectF content = chip.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
    double x = content.left();
    if (hasDot()) {
        painter.setBrush(selected_ ? QColor(Qt::white) : tagColor);
        painter.drawEllipse(QRectF(x, content.center().y() - kDot / 2.0, kDot, kDot));
        x += kDot + kDotGap;
    }
    const QRectF textRect(x, content.top(), std::max(0.0, content.right() - x), content.height());
    painter.setPen(selected_ ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    // Cut only what does not fit the width measured for the whole label
    // (eliding compares fractional widths and would cut a label that fits).
    const QString full = label();
    const int room = int(textRect.width());
    const QString text =
        fontMetrics().horizontalAdvance(full) <= room ? full : fontMetrics().elidedText(full, Qt::ElideRight, room);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void AddressBookTag::mousePressEvent(QMouseEvent *event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent *event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click && onTap_) onTap_();
}

} // namespace velmora
