/*
 * Sizes and paints the toolbar's button faces and dividers, with label visibility kept as a
 * dynamic property on some ancestor widget. Setting the property walks down to the faces, which
 * then fix their size again; reading it walks up until a widget carries it, so a nearer value
 * overrides a farther one. Size, label and painting all use that same lookup and therefore agree.
 * Colours are worked out at paint time from the active colour, the danger flag and the hover
 * state.
 */
#include "desktop/toolbar/orvo_toolbar_style.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include <cmath>

namespace velmora {

namespace {

constexpr const char *kLabelsProperty = "orvoToolbarLabels";
constexpr int kRadius = 8;
constexpr int kLabelledIcon = 26;
constexpr int kPlainIcon = 30;
constexpr int kLabelPixelSize = 11;
constexpr double kLabelLineHeight = 1.15;

// Moves each channel the fraction t of its way to 1 and keeps the alpha: 0.4 with t = 0.15 becomes
// 0.49.
QColor towardsWhite(const QColor &c, double t) {
    return QColor::fromRgbF(c.redF() + (1 - c.redF()) * t, c.greenF() + (1 - c.greenF()) * t,
                            c.blueF() + (1 - c.blueF()) * t, c.alphaF());
}

} // namespace

void OrvoToolbarLabels::set(QWidget *subtree, bool shown) {
    if (!subtree) return;
    const QVariant old = subtree->property(kLabelsProperty);
    // An unset flag is not the same as false: a first false is still stored, because it may have
    // to override a true farther up.
    if (old.isValid() && old.toBool() == shown) return;
    subtree->setProperty(kLabelsProperty, shown);
    for (auto *face : subtree->findChildren<OrvoToolbarFace *>()) face->syncLabels();
}

// The search begins at w itself, so a flag set on the widget asked about counts too.
bool OrvoToolbarLabels::of(const QWidget *w) {
    for (; w; w = w->parentWidget()) {
        const QVariant v = w->property(kLabelsProperty);
        if (v.isValid()) return v.toBool();
    }
    return false;
}

QSize OrvoToolbarStyle::faceSize(const QWidget *context, const std::optional<QString> &label) {
    // An empty string still counts as a label here; only a missing one forces the small size.
    return label && OrvoToolbarLabels::of(context) ? QSize(52, 46) : QSize(36, 36);
}

OrvoToolbarFace::OrvoToolbarFace(IconBuilder icon, std::optional<QString> label, std::optional<QColor> activeColor,
                                 bool danger, QWidget *parent)
    : QWidget(parent), icon_(std::move(icon)), label_(std::move(label)), activeColor_(activeColor), danger_(danger) {
    // Mouse events pass through to the widget beneath, so the face cannot notice hovering itself
    // and has to be told through setHovered().
    setAttribute(Qt::WA_TransparentForMouseEvents);
    syncLabels();
}

void OrvoToolbarFace::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

bool OrvoToolbarFace::labelShown() const { return label_ && OrvoToolbarLabels::of(this); }

QColor OrvoToolbarFace::background() const {
    // An active colour takes precedence over danger, and hovering only lightens it.
    if (activeColor_) return hovered_ ? towardsWhite(*activeColor_, 0.15) : *activeColor_;
    if (!hovered_) return Qt::transparent;
    // The QColor constructor ignores the alpha byte, which suits the opaque red. The white needs
    // fromRgba() to keep its 0x2E, about 18 percent.
    return danger_ ? QColor(0xFFE5484D) : QColor::fromRgba(0x2EFFFFFF);
}

QColor OrvoToolbarFace::foreground() const {
    if (danger_ && !hovered_ && !activeColor_) return QColor(0xFFFF8A80);
    return Qt::white;
}

void OrvoToolbarFace::syncLabels() {
    setFixedSize(OrvoToolbarStyle::faceSize(this, label_));
    update();
}

QSize OrvoToolbarFace::sizeHint() const { return OrvoToolbarStyle::faceSize(this, label_); }

bool OrvoToolbarFace::event(QEvent *e) {
    // The flag is found through the parents, which a face gets after it is made.
    if (e->type() == QEvent::ParentChange) syncLabels();
    return QWidget::event(e);
}

void OrvoToolbarFace::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, background());
    const QColor fg = foreground();
    const bool withLabel = labelShown();
    const int iconSize = withLabel ? kLabelledIcon : kPlainIcon;
    QFont font = this->font();
    font.setPixelSize(kLabelPixelSize);
    // 11 x 1.15 = 12.65 is rounded up to 13. With the 26 pixel icon that makes 39 of the 46 pixel
    // height, so the content starts at 3.
    const int lineHeight = withLabel ? int(std::ceil(kLabelPixelSize * kLabelLineHeight)) : 0;
    const int contentHeight = iconSize + lineHeight;
    const int top = (height() - contentHeight) / 2;
    if (icon_) {
        const QPixmap pm = icon_(fg, iconSize);
        // A high-density pixmap has more pixels than it covers: 52 pixels at a ratio of 2 count as
        // 26. Centring by the raw size would shift the icon.
        const QSizeF logical = pm.deviceIndependentSize();
        const QPointF at((width() - logical.width()) / 2.0, top + (iconSize - logical.height()) / 2.0);
        p.drawPixmap(at, pm);
    }
    if (withLabel) {
        p.setFont(font);
        p.setPen(fg);
        p.setClipRect(rect());
        const QRect line(0, top + iconSize, width(), lineHeight);
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, *label_);
    }
}

OrvoToolbarDivider::OrvoToolbarDivider(bool horizontal, QWidget *parent) : QWidget(parent), horizontal_(horizontal) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(horizontal ? QSize(11, 26) : QSize(26, 11));
}

void OrvoToolbarDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // A translucent white lets the bar's own background show through the line.
    const QColor line = QColor::fromRgbF(1, 1, 1, 0.24);
    if (horizontal_) p.fillRect(QRect(5, 0, 1, 26), line);
    else p.fillRect(QRect(0, 5, 26, 1), line);
}

} // namespace velmora
