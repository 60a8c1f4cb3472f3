/*
 * Copies a support code to the clipboard on a click, reads it back to learn whether it arrived and
 * tells the user; it also draws a status pill. The copy is a detached coroutine that may outlast
 * its button, so after its pause it works from a local copy of the code and a guarded pointer. The
 * pill stores a label and a base tone and works out the shown colour afresh at each paint.
 */
#include "desktop/widgets/orvo_support_code.h"

#include "common/ui_services.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "common/widgets/toast.h"
#include "desktop/widgets/orvo_theme.h"
#include "platform/async_util.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace velmora {
namespace {

// Two overlapping sheets.
const QByteArray kCopyIcon =
    QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
                      "stroke-width='2' stroke-linejoin='round'><rect x='8' y='8' width='12' height='13' rx='2'/>"
                      "<path d='M16 8V5a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h2'/></svg>");

constexpr int kNoticeMs = 2000;

} // namespace

SupportCodeButton::SupportCodeButton(const QString &code, QWidget *parent) : QPushButton(parent), code_(code) {
    setObjectName(QStringLiteral("supportCodeButton"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The code is shown as it is: never read as markup.
    setText(QStringLiteral("客服代碼：") + code_);
    // The icon is made with one fixed text colour, so it has to be made again when the palette
    // turns light or dark.
    followPaletteDarkness(this, [this](bool) { setIcon(svgIcon(kCopyIcon, palette().color(QPalette::ButtonText))); });
    connect(this, &QPushButton::clicked, this, [this] { runDetached(copy(), QStringLiteral("support code: ")); });
}

QCoro::Task<void> SupportCodeButton::copy() {
    QPointer<SupportCodeButton> self(this);
    // The button may be gone after the pause below, and code_ with it, so the comparison needs its
    // own copy.
    const QString code = code_;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard) clipboard->setText(code, QClipboard::Clipboard);
    // The platform takes the text over on its own turn; another program may
    // have taken the clipboard by then.
    co_await nextTurn();
    const bool written = clipboard && clipboard->text(QClipboard::Clipboard) == code;
    if (!written) qDebug().noquote() << QStringLiteral("[Support code] The clipboard did not take the code");
    // The notice needs a window around the button: none is shown when the button is deleted,
    // hidden or itself the top-level window.
    if (!self || !self->isVisible() || self->window() == self.data()) co_return;
    ToastOptions notice;
    notice.durationMs = kNoticeMs;
    notice.replace = true;
    notice.clickCloses = true;
    showToast(self->window(), UiServices{},
              written ? QStringLiteral("已複製客服代碼") : QStringLiteral("複製失敗，可直接告知客服此代碼"), notice);
}

OrvoTag::OrvoTag(QString label, QColor baseTone, QWidget *parent)
    : QWidget(parent), label_(std::move(label)), base_(baseTone) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label_);
}

void OrvoTag::set(const QString &label, const QColor &baseTone) {
    if (label == label_ && baseTone == base_) return;
    const bool resized = label != label_;
    label_ = label;
    base_ = baseTone;
    setAccessibleName(label_);
    // Only the label affects the width; a change of tone needs no new layout, just a repaint.
    if (resized) updateGeometry();
    update();
}

QColor OrvoTag::color() const { return orvoTone(this, base_); }

QSize OrvoTag::sizeHint() const {
    const QFontMetrics fm(font());
    // The left margin of 8, the dot of 8 and the gap of 6 add up to the 22 at which paintEvent
    // starts the text, so the two must change together. A label 40 wide gives 72 with the right
    // margin of 10.
    return {8 + 8 + 6 + fm.horizontalAdvance(label_) + 10, fm.height() + 8};
}

void OrvoTag::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    QColor back = c;
    back.setAlphaF(0.12);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.fillPath(pill, back);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(12, height() / 2.0), 4, 4);
    p.setPen(c);
    p.drawText(rect().adjusted(22, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

} // namespace velmora
