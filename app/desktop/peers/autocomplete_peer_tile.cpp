/*
 * Draws one offered peer as a hand-painted tile and keeps a scrolling list of such tiles that is
 * filled in batches. show() empties the column, stores the offers and the choice callback, then
 * builds the first batch; scrolling near the end calls buildMore() for the next one. A click
 * travels from the tile's release handler through a per-tile callback to the function given to
 * show(), together with the peer. The column ends in a stretch that must stay its last item, since
 * tiles are inserted by their index in the offers.
 */
#include "desktop/peers/autocomplete_peer_tile.h"

#include "common/formatter/id_formatter.h"
#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/platform_image.h"
#include "desktop/peers/peer_card.h"
#include "desktop/peers/tag_painter.h"
#include "desktop/widgets/delayed_tooltip.h"
#include "models/ab_model.h"
#include "models/model.h"
#include "models/peer_matching.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// Tiles made at a time: more than the list shows at once.
constexpr int kTileBatch = 30;

constexpr int kSmallText = 11;

// The union of a fully rounded rectangle and a plain one over half of it. For the 42 px icon block
// with left set, the plain part covers the right 21 px, so only the left corners stay round and
// the block meets the body without a notch.
QPainterPath sideRounded(const QRectF &r, double radius, bool left) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    // Square the corners on the other side.
    QPainterPath square;
    square.addRect(left ? r.adjusted(r.width() / 2, 0, 0, 0) : r.adjusted(0, 0, -r.width() / 2, 0));
    return path.united(square);
}

} // namespace

// The peer must not be null: it is read here for its tags and again on each paint. By then the
// argument has been moved from, so the body uses peer_.
AutocompletePeerTile::AutocompletePeerTile(AppInstance &app, std::function<void()> onSelect, PeerRef peer,
                                           QWidget *parent)
    : QWidget(parent), app_(&app), onSelect_(std::move(onSelect)), peer_(std::move(peer)) {
    setObjectName(QStringLiteral("autocompletePeerTile"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The tile is 47 px high, but only the upper 42 px are painted; the rest is the gap to the
    // next tile.
    setFixedHeight(kHeight + kGap);
    const QStringList tags = peerTagNames(*peer_);
    if (!tags.isEmpty())
        setToolTip(plainToolTip(app.globalFFI().uiServices().tr(QStringLiteral("Tags")) + QStringLiteral(": ") +
                                tags.join(QStringLiteral(", "))));
}

QString AutocompletePeerTile::titleText() const { return peer_->alias.isEmpty() ? formatID(peer_->id) : peer_->alias; }

// With only one of the two set, joining them yields just that one without a stray @; with neither
// the line is empty.
QString AutocompletePeerTile::subtitleText() const {
    if (!peer_->username.isEmpty() && !peer_->hostname.isEmpty())
        return peer_->username + QLatin1Char('@') + peer_->hostname;
    return peer_->username + peer_->hostname;
}

QSize AutocompletePeerTile::sizeHint() const { return {300, kHeight + kGap}; }

void AutocompletePeerTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // For a tile 300 px wide the row spans 5 to 295; the icon block takes 5 to 47 and the body 47
    // to 295.
    const QRectF row(kGap, 0, width() - 2 * kGap, kHeight);
    const QRectF icon(row.left(), row.top(), kHeight, kHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(str2color(peer_->id + peer_->platform, 127));
    p.drawPath(sideRounded(icon, 5, true));
    const QPixmap platform = getPlatformImage(peer_->platform, 30);
    // The whole pixmap is mapped onto a 30 px square, so one with more pixels than that is scaled
    // down instead of cut.
    p.drawPixmap(QRectF(icon.center() - QPointF(15, 15), QSizeF(30, 30)), platform, platform.rect());
    const QRectF body(icon.right(), row.top(), row.width() - kHeight, kHeight);
    p.setBrush(palette().color(QPalette::Base));
    p.drawPath(sideRounded(body, 5, false));

    const QColor ink = palette().color(QPalette::WindowText);
    QColor faint = ink;
    faint.setAlphaF(0.6);
    QFont small = font();
    small.setPixelSize(kSmallText);
    const QFontMetrics smallMetrics(small);
    const double x = body.left() + 8;
    const double right = body.right() - 8;
    const double half = kHeight / 2.0;
    paintOnline(p, QRectF(x, row.top() + half / 2 - 3, 10, 10), peer_->online);
    const double textX = x + 14;
    // The id in brackets appears only beside an alias; without one the title is already the id.
    const QString raw = peer_->alias.isEmpty() ? QString() : QStringLiteral("(%1)").arg(peer_->id);
    const int rawWidth = raw.isEmpty() ? 0 : smallMetrics.horizontalAdvance(raw) + 4;
    // The id's width is set aside first and the title is elided into what remains, so a long alias
    // cannot push the id out. At 300 px the title has 287 - 69 = 218 px less the id's width. The
    // lower bound keeps a very narrow tile from asking for a negative width.
    const int titleRoom = std::max(0, int(right - textX) - rawWidth);
    const QString title = fontMetrics().elidedText(titleText(), Qt::ElideRight, titleRoom);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(textX, row.top() + 2, titleRoom, half), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!raw.isEmpty()) {
        p.setFont(small);
        p.setPen(faint);
        // Measured on the title as elided, so the id follows the visible text. fontMetrics() still
        // belongs to the widget's font, in which the title was drawn, although the painter already
        // uses the small one.
        const double rawX = textX + fontMetrics().horizontalAdvance(title) + 4;
        p.drawText(QRectF(rawX, row.top() + 2, rawWidth, half), Qt::AlignLeft | Qt::AlignVCenter, raw);
    }
    p.setFont(small);
    p.setPen(faint);
    p.drawText(QRectF(x, row.top() + half, right - x, half - 2), Qt::AlignLeft | Qt::AlignVCenter,
               smallMetrics.elidedText(subtitleText(), Qt::ElideRight, int(right - x)));

    // Tags and their colours are read on each paint, while the tooltip keeps the tags found at
    // construction.
    const QStringList tags = peerTagNames(*peer_);
    if (!tags.isEmpty()) {
        QList<QColor> colors;
        const AbModel &ab = app_->windowStores().abModel;
        for (const QString &tag : tags.mid(0, kMaxTagDots)) colors << QColor::fromRgba(ab.getCurrentAbTagColor(tag));
        TagPainter(colors, 3).paint(p, QPointF(row.right() - 10, row.top() + 5));
    }
}

// The press is only remembered here, and accepting it keeps it from the widgets behind the tile.
void AutocompletePeerTile::mousePressEvent(QMouseEvent *event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent *event) {
    // A click needs a left press and a left release on this tile; dragging off before letting go
    // cancels it.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Last, with pressed_ already reset, because the choice may lead to a new show() that discards
    // this tile.
    if (click && onSelect_) onSelect_();
}

AutocompleteList::AutocompleteList(QWidget *window) : QWidget(window) {
    setObjectName(QStringLiteral("autocompleteList"));
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 5, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFocusPolicy(Qt::NoFocus);
    // No frame: one row fills the height the list is given for it exactly.
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll_);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The stretch pushes a few tiles to the top and remains in the column for good; show() takes
    // out only what stands before it.
    column_->addStretch(1);
    scroll_->setWidget(content);
    outer->addWidget(scroll_);
    QScrollBar *bar = scroll_->verticalScrollBar();
    // Starts the next batch when less than one view height is left below. Thirty tiles of 47 px
    // make 1410 px; in a view 400 px high the bar's maximum is 1010, so building starts at 610.
    // The added tiles raise the maximum, which ends the condition until the user scrolls on.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (built_ < offers_.size() && value >= bar->maximum() - scroll_->viewport()->height()) buildMore(kTileBatch);
    });
    hide();
}

void AutocompleteList::buildMore(int count) {
    // Null until the first show(), before which there is nothing to build.
    if (!app_) return;
    // With 70 offers the calls build 30, 30 and then 10 tiles.
    const int end = std::min<int>(offers_.size(), built_ + count);
    for (; built_ < end; ++built_) {
        const PeerRef peer = offers_[built_];
        // built_ is both the index of the offer and the position in the column, which keeps the
        // tiles in offer order ahead of the stretch. The tile gets its own copy of the callback
        // and the peer, so a later show() does not change what this click does.
        column_->insertWidget(built_, new AutocompletePeerTile(
                                          *app_, [choose = choose_, peer] { choose(peer); }, peer));
    }
}

QList<AutocompletePeerTile *> AutocompleteList::tiles() const {
    QList<AutocompletePeerTile *> out;
    // The cast passes over the stretch, which has no widget, and over the progress box.
    for (int i = 0; i < column_->count(); ++i)
        if (auto *t = qobject_cast<AutocompletePeerTile *>(column_->itemAt(i)->widget())) out << t;
    return out;
}

void AutocompleteList::show(AppInstance &app, const PeerList &offers, bool loading,
                            std::function<void(PeerRef)> choose) {
    // A tile may be the one whose click got here: it goes once its event is done.
    while (column_->count() > 1) {
        QLayoutItem *item = column_->takeAt(0);
        if (QWidget *w = item->widget()) {
            // Once out of the layout the widget is still a child of the content, so it must be
            // hidden or it would stay visible until it is deleted.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    progress_ = loading;
    if (loading) {
        auto *box = new QWidget;
        box->setFixedHeight(80);
        auto *centre = new QVBoxLayout(box);
        auto *bar = new QProgressBar(box);
        bar->setObjectName(QStringLiteral("autocompleteProgress"));
        // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setMaximumWidth(120);
        centre->addWidget(bar, 0, Qt::AlignCenter);
        column_->insertWidget(0, box);
        // Without offers a scroll cannot add tiles around the progress box.
        offers_.clear();
    } else {
        offers_ = offers;
    }
    app_ = &app;
    choose_ = std::move(choose);
    // Must be reset before buildMore(), which continues from this count.
    built_ = 0;
    if (!loading) buildMore(kTileBatch);
    // This class's own show() hides the inherited one, hence the explicit name. raise() then puts
    // the list above its siblings in the window.
    QWidget::show();
    raise();
}

} // namespace velmora
