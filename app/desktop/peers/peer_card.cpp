/*
 * Draws peer cards in an item view and turns pointer events on them into selection, menus,
 * tooltips and connections. For each index the delegate builds a face, a snapshot of the peer and
 * the window's state; peerCardGeometry then places its parts, both for painting and for hit
 * testing, so what is clickable follows what is drawn. attach() must be called before events
 * arrive, because the delegate listens as an event filter on the view's viewport. Menus are built
 * asynchronously, and a shared request counter together with a second look at the index drops
 * results that are out of date.
 */
#include "desktop/peers/peer_card.h"

#include "common/formatter/id_formatter.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/platform_image.h"
#include "common/widgets/svg_icon.h"
#include "desktop/peers/orvo_manual_peer_grid.h"
#include "desktop/peers/peer_card_menu.h"
#include "desktop/peers/tag_painter.h"
#include "desktop/session_notices.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace velmora {

namespace {

const QByteArray kKeyIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M12.65 10A6 6 0 1 0 12.65 14H17v4h4v-4h2v-4H12.65zM7 14a2 2 0 1 1 0-4 2 2 0 0 1 0 4z" fill="currentColor"/></svg>)";
const QByteArray kMoreIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M12 8a2 2 0 1 0 0-4 2 2 0 0 0 0 4zm0 2a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm0 6a2 2 0 1 0 0 4 2 2 0 0 0 0-4z" fill="currentColor"/></svg>)";
const QString kNamelessComputer = QStringLiteral("未命名電腦");
const QColor kSelectionBlue(0xFF0071FF);
const QColor kOfflineColor(0xFFF5853B);

// The size is set in pixels because the shrinking code scales pixelSize(), which is -1 for a font
// set in points.
QFont sized(const QFont &base, int pixelSize, int weight = 400) {
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

void drawElided(QPainter &p, const QRectF &r, const QString &text, const QFont &font, QColor color,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, int(align), QFontMetrics(font).elidedText(text, Qt::ElideRight, int(r.width())));
}

// The id line is never cut: it shrinks to fit.
void drawScaledDown(QPainter &p, const QRectF &r, const QString &text, QFont font, QColor color) {
    const int width = QFontMetrics(font).horizontalAdvance(text);
    // A title 260 wide in a space of 130 goes from 14 pixels to 7. The floor of 6 keeps the size
    // valid, at the price that an extremely long text may still overflow. The width test also
    // avoids dividing by zero for an empty text.
    if (width > r.width() && width > 0) font.setPixelSize(std::max(6, int(font.pixelSize() * r.width() / width)));
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, int(Qt::AlignLeft | Qt::AlignVCenter), text);
}

QColor faded(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

void paintCorner(QPainter &p, const PeerCardFace &face, const QRectF &r, const QPalette &palette) {
    const QColor text = palette.color(QPalette::WindowText);
    // The menu button returns early, so the code below deals only with the selection boxes.
    if (face.corner == CardCorner::more) {
        const QPointF c = r.center();
        p.setPen(Qt::NoPen);
        p.setBrush(face.moreHovered ? palette.color(QPalette::Window) : palette.color(QPalette::Base));
        p.drawEllipse(c, 14, 14);
        p.drawPixmap(QPointF(c.x() - 9, c.y() - 9),
                     svgPixmap(kMoreIcon, face.moreHovered ? text : faded(text, 0.5), 18));
        return;
    }
    // The 18 pixel box is centred in the 28 pixel corner area, leaving room for the frame that
    // reaches 2 beyond it.
    const QRectF box(r.center().x() - 9, r.center().y() - 9, 18, 18);
    p.setBrush(Qt::NoBrush);
    if (face.anchorFramed) {
        p.setPen(QPen(kSelectionBlue, 1));
        p.drawRect(box.adjusted(-2, -2, 2, 2));
    }
    if (face.corner == CardCorner::checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(kSelectionBlue);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
        p.setPen(QPen(Qt::white, 2));
        p.drawPolyline(
            QPolygonF({box.center() + QPointF(-5, 0), box.center() + QPointF(-1, 4), box.center() + QPointF(5, -4)}));
    } else {
        p.setPen(QPen(faded(text, 0.6), 2));
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 3, 3);
    }
}

} // namespace

void paintOnline(QPainter &p, const QRectF &r, bool online) {
    p.setPen(Qt::NoPen);
    p.setBrush(online ? QColor(Qt::green) : kOfflineColor);
    // The dot has a radius of 3 although its rectangle is 10 square; the larger rectangle serves
    // as the tooltip's target.
    p.drawEllipse(r.center(), 3, 3);
}

QVariant peerItemValue(const PeerRef &peer) { return QVariant::fromValue(peer); }

PeerRef peerOfIndex(const QModelIndex &index) {
    // An invalid index, or one whose data holds no PeerRef, gives an empty reference, which
    // callers test before use.
    return index.isValid() ? index.data(kPeerRole).value<PeerRef>() : PeerRef{};
}

QString identityNameLine(const PeerIdentity &identity) {
    return identity.displayName.isEmpty() ? kNamelessComputer : identity.displayName;
}

PeerCardTexts peerCardTexts(const Peer &peer, bool hideUserName, bool outgoingOnly, const UiServices &services) {
    PeerCardTexts out;
    // The alias wins over the managed name, and the formatted id is the fallback, so a peer with
    // an id has a title.
    out.title = !peer.alias.isEmpty() ? peer.alias : !peer.managedName.isEmpty() ? peer.managedName : formatID(peer.id);
    if (hideUserName) {
        out.hostLine = peer.hostname;
    } else {
        out.hostLine = peer.username;
        // The separator needs both sides: "amy" and "desk" give "amy@desk", while either one alone
        // stands without the sign.
        if (!peer.username.isEmpty() && !peer.hostname.isEmpty()) out.hostLine += QLatin1Char('@');
        out.hostLine += peer.hostname;
    }
    // Only in outgoing-only mode is the identity filled. Its presence is what later switches the
    // painters and the tooltips from title and host line to the formatted id and display name.
    if (outgoingOnly)
        out.identity =
            idPeerIdentity(peer.alias, hideUserName, peer.hostname, peer.id, peer.managedName, peer.username);
    QStringList tags;
    // The tags are JSON, so a value that is not an array counts as no tags and entries that are
    // not strings are passed over instead of making get() throw.
    if (peer.tags.is_array())
        for (const auto &t : peer.tags)
            if (t.is_string()) tags << QString::fromStdString(t.get<std::string>());
    if (!tags.isEmpty())
        out.tooltip = services.tr(QStringLiteral("Tags")) + QStringLiteral(": ") + tags.join(QStringLiteral(", "));
    // Only the dots are limited; the tooltip above already lists all the tags.
    out.dotTags = tags.mid(0, kMaxTagDots);
    return out;
}

QSize peerCardSize(PeerUiType layout, int rowWidth) {
    switch (layout) {
    case PeerUiType::grid:
        return {220, 140};
    case PeerUiType::tile:
        return {220, 42};
    case PeerUiType::list:
        break;
    }
    // A list row follows the given width but not below 220; the other two layouts ignore it.
    return {std::max(rowWidth, 220), 45};
}

QSize peerCardSizeIn(QSize cell, PeerUiType layout, bool compact, int compactGap) {
    // The cell includes one gap in each direction, so taking it off leaves the tile: a 337 by 104
    // cell with a gap of 12 holds a card of 325 by 92.
    if (compact && layout == PeerUiType::grid) return cell - QSize(compactGap, compactGap);
    const QSize size = peerCardSize(layout, cell.width());
    // Clamping to the cell keeps a card from reaching into its neighbour when the view offers less
    // room than the card's nominal size.
    return {std::min(size.width(), cell.width()), std::min(size.height(), cell.height())};
}

// Painting, hover, clicks and tooltips call this with the same card rectangle and flags. A caller
// that passes a different noteShown or compact value would test areas that are not where the parts
// were drawn.
PeerCardGeometry peerCardGeometry(const QRectF &card, PeerUiType layout, bool noteShown, bool compact) {
    PeerCardGeometry g;
    g.card = card;
    if (compact && layout == PeerUiType::grid) {
        // The compact grid borrows the portal tile's geometry and renames its parts: the id line
        // becomes the title, the name line the host line and the control the corner button.
        const OrvoManualPeerFaceGeometry f = orvoManualPeerFaceGeometry(card, noteShown);
        g.cornerRadius = OrvoManualPeerGrid::kCornerRadius;
        g.tagRadius = 4;
        g.tagAnchor = card.topRight() + QPointF(-12, 4);
        g.platformBlock = f.block;
        g.icon = f.icon;
        g.onlineDot = f.onlineDot;
        g.title = f.idLine;
        g.hostLine = f.nameLine;
        g.note = f.note;
        g.more = f.control;
        return g;
    }
    if (layout == PeerUiType::grid) {
        g.cornerRadius = 16;
        g.tagRadius = 4;
        g.tagAnchor = card.topRight() + QPointF(-12, 4);
        const double barHeight = 36;
        const QRectF upper(card.left(), card.top(), card.width(), card.height() - barHeight);
        g.platformBlock = upper;
        // The 18 is the 2 pixel gap and the host line of 16. On a card 140 high the upper area is
        // 104, so the content starts 13 down without a note (104 - 78, halved) and 6 down with
        // one.
        const double contentHeight = 60 + 18 + (noteShown ? 14 : 0);
        const double top = upper.top() + (upper.height() - contentHeight) / 2;
        g.icon = QRectF(upper.center().x() - 30, top, 60, 60);
        g.hostLine = QRectF(upper.left() + 8, g.icon.bottom() + 2, upper.width() - 16, 16);
        if (noteShown) g.note = QRectF(upper.left() + 8, g.hostLine.bottom(), upper.width() - 16, 14);
        const QRectF bar(card.left(), upper.bottom(), card.width(), barHeight);
        g.onlineDot = QRectF(bar.left() + 8, bar.center().y() - 5, 10, 10);
        g.more = QRectF(bar.right() - 34, bar.center().y() - 14, 28, 28);
        // The title takes what the dot and the button leave, with 4 free on both sides.
        g.title = QRectF(g.onlineDot.right() + 4, bar.top(), g.more.left() - g.onlineDot.right() - 8, bar.height());
        return g;
    }
    g.cornerRadius = 5;
    g.tagRadius = 3;
    g.tagAnchor = card.topRight() + QPointF(-10, 2);
    g.platformBlock = QRectF(card.left(), card.top(), 42, card.height());
    g.icon = QRectF(g.platformBlock.center().x() - 15, g.platformBlock.center().y() - 15, 30, 30);
    g.more = QRectF(card.right() - 32, card.center().y() - 14, 28, 28);
    // The remaining layouts share one row form: the dot and title in the upper half, the host line
    // and note in the lower half.
    const double left = g.platformBlock.right() + 8;
    const double half = card.height() / 2;
    g.onlineDot = QRectF(left, card.top() + half / 2 - 3, 10, 10);
    g.title = QRectF(g.onlineDot.right() + 4, card.top() + 2, g.more.left() - g.onlineDot.right() - 8, half - 2);
    const double rowWidth = g.more.left() - left - 4;
    // A note halves the lower line. On a card 220 wide the row is 134, so the host line gets 67,
    // and the note gets 63 in a tile or 35 in a list, where the indent is larger.
    const double hostWidth = noteShown ? rowWidth / 2 : rowWidth;
    g.hostLine = QRectF(left, card.top() + half, hostWidth, half - 2);
    if (noteShown) {
        const double indent = layout == PeerUiType::list ? 32 : 4;
        g.note = QRectF(g.hostLine.right() + indent, g.hostLine.top(), rowWidth - hostWidth - indent, half - 2);
    }
    return g;
}

namespace {

// What every face draws over its content, unclipped: the hover border and
// the tag dots.
void paintHoverAndTags(QPainter &p, const QRectF &rect, const PeerCardFace &face, const PeerCardGeometry &g,
                       QColor primary) {
    if (face.hovered) {
        p.setPen(QPen(primary, 2));
        p.setBrush(Qt::NoBrush);
        // A pen of 2 straddles its path, so moving the path in by 1 keeps the whole border inside
        // the card and clear of neighbouring cells.
        p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), g.cornerRadius, g.cornerRadius);
    }
    TagPainter(face.tagColors, g.tagRadius).paint(p, g.tagAnchor);
}

// The portal's tile of a peer; without an identity its lines are the
// card's title and host line.
void paintCompactCard(QPainter &p, const QRectF &rect, const PeerCardFace &face, const QPalette &palette,
                      QColor primary) {
    // The peer is dereferenced unchecked; paintPeerCard() has already returned for a face without
    // one.
    const Peer &peer = *face.peer;
    // The font is taken before anything is drawn, so the sizes derive from the view's font and not
    // from one left on the painter by an earlier line.
    const QFont base = p.font();
    OrvoManualPeerFace tile;
    const QColor peerColor = str2color(peer.id + peer.platform, 255);
    // Each channel is scaled by 0.74, which gives a darker, opaque block; the other layouts use
    // the same base colour at alpha 127 over the background.
    tile.color = QColor::fromRgbF(peerColor.redF() * 0.74f, peerColor.greenF() * 0.74f, peerColor.blueF() * 0.74f);
    tile.icon = getPlatformImage(peer.platform, 21);
    const auto &identity = face.texts.identity;
    tile.idLine = identity ? identity->formattedId : face.texts.title;
    tile.nameLine = identity ? identityNameLine(*identity) : face.texts.hostLine;
    if (face.noteShown) tile.note = peer.note;
    tile.online = peer.online;
    tile.idFont = sized(base, 15, 700);
    tile.nameFont = sized(base, 13, 600);
    tile.noteFont = sized(base, 11);
    // Capturing by reference works because the tile is local and the callback runs inside the
    // paint call below, while face and palette still exist.
    tile.control = [&](QPainter &painter, const QRectF &r) { paintCorner(painter, face, r, palette); };
    paintOrvoManualPeerFace(p, rect, tile, palette, QColor(Qt::green), kOfflineColor);
    const PeerCardGeometry g = peerCardGeometry(rect, face.layout, face.noteShown, true);
    // The tile painter has restored its own state, so antialiasing has to be switched on again for
    // the marks drawn on top.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (face.keyMark)
        p.drawPixmap(rect.topLeft() + QPointF(4, 4), svgPixmap(kKeyIcon, palette.color(QPalette::WindowText), 12));
    paintHoverAndTags(p, rect, face, g, primary);
    p.restore();
}

} // namespace

void paintPeerCard(QPainter &p, const QRectF &rect, const PeerCardFace &face, const QPalette &palette, QColor primary) {
    // A row without a peer paints nothing.
    if (!face.peer) return;
    if (face.compact && face.layout == PeerUiType::grid) {
        paintCompactCard(p, rect, face, palette, primary);
        return;
    }
    const Peer &peer = *face.peer;
    const PeerCardGeometry g = peerCardGeometry(rect, face.layout, face.noteShown);
    const QColor peerColor = str2color(peer.id + peer.platform, 127);
    const QColor background = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    const QFont base = p.font();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, face.layout == PeerUiType::grid ? 14 : 5, face.layout == PeerUiType::grid ? 14 : 5);
    // The clip rounds the corners of the plain rectangles filled below; without it the background
    // and the platform block would show square corners.
    p.setClipPath(shape);
    p.fillRect(rect, background);
    p.fillRect(g.platformBlock, peerColor);
    p.drawPixmap(g.icon.topLeft(), getPlatformImage(peer.platform, int(g.icon.width())));
    if (face.keyMark) {
        const QPointF at = g.platformBlock.topLeft() + QPointF(4, 4);
        p.drawPixmap(at, svgPixmap(kKeyIcon, Qt::white, 12));
    }
    const auto &identity = face.texts.identity;
    if (face.layout == PeerUiType::grid) {
        if (identity)
            drawElided(p, g.hostLine, identityNameLine(*identity), sized(base, 15, 600), Qt::white, Qt::AlignCenter);
        else drawElided(p, g.hostLine, face.texts.hostLine, sized(base, 12), faded(Qt::white, 0.7), Qt::AlignCenter);
        if (face.noteShown) drawElided(p, g.note, peer.note, sized(base, 10), faded(Qt::white, 0.38), Qt::AlignCenter);
    } else {
        const QColor small = faded(text, 0.6);
        if (identity) drawElided(p, g.hostLine, identityNameLine(*identity), sized(base, 15, 600), text);
        else drawElided(p, g.hostLine, face.texts.hostLine, sized(base, 11), small);
        if (face.noteShown) drawElided(p, g.note, peer.note, sized(base, 11), small);
    }
    paintOnline(p, g.onlineDot, peer.online);
    if (identity) drawScaledDown(p, g.title, identity->formattedId, sized(base, 14, 500), text);
    else drawElided(p, g.title, face.texts.title, sized(base, 14, 500), text);
    paintCorner(p, face, g.more, palette);
    // The clip must go before the hover border and the tag dots are drawn, or the rounded shape
    // could trim them.
    p.setClipping(false);
    paintHoverAndTags(p, rect, face, g, primary);
    p.restore();
}

// ------------------------------------------------------------- menu region

int ComputerMenuRegion::openCounter_ = 0;

// Index, id, position and card are taken by value because the coroutine can outlive the caller's
// variables while it is suspended. The shared card pointer also keeps the menu's source alive if
// the delegate is destroyed meanwhile.
QCoro::Task<void> ComputerMenuRegion::open(QWidget *context, QPersistentModelIndex index, QString peerId,
                                           QPoint globalPos, std::shared_ptr<BasePeerCard> card) {
    // The counter is static, so a request from one list also outdates a pending one from another:
    // if request 4 is still building when 5 starts, 4 finds the counter at 5 and stops.
    const int request = ++openCounter_;
    QPointer<QWidget> guard(context);
    const PeerRef peer = peerOfIndex(index);
    if (!peer || !card) co_return;
    auto building = card->buildPopupMenu(guard, peer);
    PeerCardMenu menu = co_await building;
    // A newer request, a card that left its list or a hidden list shows nothing.
    const PeerRef still = peerOfIndex(index);
    // The guard is tested first because the later isVisible() call needs a living widget.
    // Comparing ids catches an index that is still valid but now holds another peer after the list
    // changed during the wait.
    if (!guard || request != openCounter_ || menu.entries.empty() || !still || still->id != peerId ||
        !guard->isVisible())
        co_return;
    const QList<QWidget *> items = buildMenuItems(menu.entries, guard, menu.config);
    // The menu is anchored to a 1 by 1 rectangle at the requested point.
    auto shown = showMenu(guard, items, QRect(globalPos, QSize(1, 1)), menu.appearance);
    co_await shown;
}

// ------------------------------------------------------------- delegate

PeerCardDelegate::PeerCardDelegate(AppInstance &app, std::shared_ptr<BasePeerCard> card, QObject *parent)
    : QStyledItemDelegate(parent), app_(&app), card_(std::move(card)) {
    // Both settings are read once here, so a later change does not reach an existing delegate.
    hideUserName_ = app.core().mainGetBuildinOption(QStringLiteral("hide-username-on-card")) == QLatin1String("Y");
    outgoingOnly_ = app.core().isOutgoingOnly();
    tooltipWait_.setSingleShot(true);
    tooltipWait_.setInterval(kTooltipWaitMs);
    // The timer is restarted when the text under the pointer changes, so a tip shows only after
    // the pointer has stayed on parts with the same text for the whole wait.
    QObject::connect(&tooltipWait_, &QTimer::timeout, this, [this] {
        // Shown as written: names and tags are never markup.
        if (view() && !pendingTip_.isEmpty())
            QToolTip::showText(pendingTipPos_, pendingTip_.toHtmlEscaped(), view()->viewport());
    });
    longPress_.setSingleShot(true);
    longPress_.setInterval(kLongPressMs);
    QObject::connect(&longPress_, &QTimer::timeout, this, [this] {
        if (const PeerRef peer = peerOfIndex(pressed_)) {
            // The flag is set so that the release that follows does not select the peer a second
            // time. The persistent index yields no peer if the row was removed while the button
            // was held, and then nothing happens.
            longPressed_ = true;
            app_->windowStores().peerTabModel.select(peer);
        }
    });
    auto repaint = [this] {
        if (view()) view()->viewport()->update();
    };
    QObject::connect(&app.windowStores().peerTabModel, &PeerTabModel::changed, this, repaint);
    // A new layout changes the item sizes, so the view has to lay its items out again; a repaint
    // alone would keep the old positions.
    app.windowStores().peerBrowser.cardUiType.subscribe(this, [this](const PeerUiType &) {
        if (view()) view()->doItemsLayout();
    });
}

// The view is looked up through a guarded pointer and may be null once it is destroyed, which is
// why the methods here check it.
QAbstractItemView *PeerCardDelegate::view() const { return qobject_cast<QAbstractItemView *>(view_.data()); }

void PeerCardDelegate::attach(QAbstractItemView *view) {
    view_ = view;
    view->setItemDelegate(this);
    // Without mouse tracking, moves arrive only while a button is held, and hover and tooltips
    // would not follow the pointer.
    view->setMouseTracking(true);
    view->viewport()->setMouseTracking(true);
    viewport_ = view->viewport();
    // Item views receive their mouse events on the viewport, so the filter goes there and not on
    // the view itself.
    view->viewport()->installEventFilter(this);
}

PeerUiType PeerCardDelegate::layout() const { return app_->windowStores().peerBrowser.cardUiType(); }

QRect PeerCardDelegate::cardRect(const QModelIndex &index) const {
    if (!view()) return {};
    // visualRect() is the whole cell, gap included; the card sits at its top left, the same place
    // paint() uses.
    const QRect item = view()->visualRect(index);
    return {item.topLeft(), peerCardSizeIn(item.size(), layout(), compact_, compactGap_)};
}

PeerCardFace PeerCardDelegate::faceOf(const QModelIndex &index) const {
    PeerCardFace face;
    face.peer = peerOfIndex(index);
    if (!face.peer) return face;
    WindowStores &stores = app_->windowStores();
    const PeerTabModel &tabs = stores.peerTabModel;
    const UiServices services = stores.services();
    const Peer &peer = *face.peer;
    face.layout = layout();
    face.compact = compact_;
    face.texts = peerCardTexts(peer, hideUserName_, outgoingOnly_, services);
    // The validity test matters: with nothing hovered, an invalid stored index would equal an
    // invalid argument.
    face.hovered = hovered_.isValid() && hovered_ == index;
    face.moreHovered = face.hovered && moreHovered_;
    // The key marks a peer with a stored password, and only while the address book tab is current
    // and the book is not the personal one.
    face.keyMark = tabs.currentTab() == int(PeerTabIndex::ab) && !stores.abModel.current().isPersonal() &&
                   !peer.password.isEmpty();
    // Without a card object the tab counts as recent, so notes stay hidden.
    const PeerTabIndex tab = card_ ? card_->tab() : PeerTabIndex::recent;
    face.noteShown = (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && !peer.note.isEmpty();
    // Outside multi-selection the face keeps its default corner. The frame shows which card was
    // selected last, and only while shift is down.
    if (tabs.multiSelectionMode()) {
        face.corner = tabs.isPeerSelected(peer.id) ? CardCorner::checked : CardCorner::unchecked;
        face.anchorFramed = tabs.shiftDown() && tabs.lastSelectedId() == peer.id;
    }
    for (const QString &tag : face.texts.dotTags)
        face.tagColors << QColor::fromRgba(stores.abModel.getCurrentAbTagColor(tag));
    return face;
}

void PeerCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const PeerCardFace face = faceOf(index);
    const QRectF rect(option.rect.topLeft(),
                      peerCardSizeIn(option.rect.size(), face.layout, face.compact, compactGap_));
    paintPeerCard(*painter, rect, face, option.palette, app_->theme().currentLook().details.primary);
}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    const int width = view() ? view()->viewport()->width() : option.rect.width();
    // The portal's grid gives every card its cell.
    if (auto *list = qobject_cast<QListView *>(view()); list && compact_ && layout() == PeerUiType::grid)
        return list->gridSize();
    return peerCardSize(layout(), width);
}

QString PeerCardDelegate::tooltipAt(QPoint pos) const {
    if (!view()) return {};
    const QModelIndex index = view()->indexAt(pos);
    const QRect card = index.isValid() ? cardRect(index) : QRect();
    // indexAt() answers for the whole cell, so a point in the gap beside a card is turned away
    // here.
    if (!card.contains(pos)) return {};
    const PeerCardFace face = faceOf(index);
    if (!face.peer) return {};
    const PeerCardGeometry g = peerCardGeometry(card, face.layout, face.noteShown, face.compact);
    const QPointF at(pos);
    const UiServices services = app_->globalFFI().uiServices();
    if (g.onlineDot.contains(at))
        return services.tr(face.peer->online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    // This comes before the plain host line, because in identity mode the title and the host line
    // both show the identity's detail.
    if (face.texts.identity && (g.title.contains(at) || g.hostLine.contains(at))) return face.texts.identity->detail;
    if (g.hostLine.contains(at)) return face.texts.hostLine;
    if (face.noteShown && g.note.contains(at)) return face.peer->note;
    // Anywhere else on the card the tags are the tip; an empty string means there is nothing to
    // show.
    return face.texts.tooltip;
}

bool PeerCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *, const QStyleOptionViewItem &,
                                 const QModelIndex &) {
    // The cards show their tooltips after their own wait (see the pointer moves).
    return event->type() == QEvent::ToolTip;
}

void PeerCardDelegate::followTooltip(QPoint pos) {
    const QString tip = tooltipAt(pos);
    // Moves within parts that share a text return here, so they neither restart the wait nor hide
    // a tip already on screen; the tip appears where the text was first met.
    if (tip == pendingTip_) return;
    QToolTip::hideText();
    pendingTip_ = tip;
    // The view is used unchecked; eventFilter() has tested it before calling this.
    pendingTipPos_ = view()->viewport()->mapToGlobal(pos);
    if (tip.isEmpty()) tooltipWait_.stop();
    else tooltipWait_.start();
}

void PeerCardDelegate::setHover(const QModelIndex &index, bool onMore) {
    // Repainting only on a change matters because this runs for every mouse move.
    if (QPersistentModelIndex(index) == hovered_ && onMore == moreHovered_) return;
    hovered_ = index;
    moreHovered_ = onMore;
    if (view()) view()->viewport()->update();
}

void PeerCardDelegate::openMenu(const QModelIndex &index, QPoint globalPos) {
    const PeerRef peer = peerOfIndex(index);
    if (!peer || !view()) return;
    // The id is captured now, so the coroutine can later tell whether the index still stands for
    // the peer that was clicked.
    runDetached(ComputerMenuRegion::open(view(), QPersistentModelIndex(index), peer->id, globalPos, card_),
                QStringLiteral("card menu: "));
}

void PeerCardDelegate::openFromButton(const QModelIndex &index) {
    if (!view()) return;
    const PeerCardFace face = faceOf(index);
    const PeerCardGeometry g = peerCardGeometry(cardRect(index), face.layout, face.noteShown, face.compact);
    // The menu opens at the button's lower left corner, converted from viewport to screen
    // coordinates.
    openMenu(index, view()->viewport()->mapToGlobal(g.more.bottomLeft().toPoint()));
}

// Cases that break hand the event on to the view, while returning true consumes it. Left and right
// clicks on a card are consumed, so the view's own selection and activation do not react to them;
// clicks between cards pass through.
bool PeerCardDelegate::eventFilter(QObject *watched, QEvent *event) {
    if (watched != viewport_.data()) return QStyledItemDelegate::eventFilter(watched, event);
    if (!view()) return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        followTooltip(e->position().toPoint());
        const QModelIndex index = view()->indexAt(e->position().toPoint());
        const QRect card = index.isValid() ? cardRect(index) : QRect();
        // The pointer can be inside a cell yet off its card, in the gap, and that clears the
        // hover.
        if (!card.contains(e->position().toPoint())) {
            setHover(QModelIndex(), false);
            break;
        }
        const PeerCardFace face = faceOf(index);
        const PeerCardGeometry g = peerCardGeometry(card, face.layout, face.noteShown, face.compact);
        setHover(index, g.more.contains(e->position()));
        break;
    }
    case QEvent::Leave:
        setHover(QModelIndex(), false);
        tooltipWait_.stop();
        // Clearing the pending text lets the wait begin again when the pointer returns to the same
        // part; otherwise the equal text would be ignored.
        pendingTip_.clear();
        QToolTip::hideText();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        const QModelIndex index = view()->indexAt(pos);
        const QRect card = index.isValid() ? cardRect(index) : QRect();
        if (!card.contains(pos)) break;
        const PeerCardFace face = faceOf(index);
        const PeerCardGeometry g = peerCardGeometry(card, face.layout, face.noteShown, face.compact);
        const bool onMore = face.corner == CardCorner::more && g.more.contains(e->position());
        PeerTabModel &tabs = app_->windowStores().peerTabModel;
        if (e->button() == Qt::RightButton) {
            // The menu opens on the press, and the matching release or double click is swallowed
            // without effect. Off the button, a right click opens it only in outgoing-only mode.
            if (event->type() != QEvent::MouseButtonPress) return true;
            if (onMore) openFromButton(index);
            else if (outgoingOnly_) openMenu(index, e->globalPosition().toPoint());
            return true;
        }
        if (e->button() != Qt::LeftButton) break;
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = index;
            longPressed_ = false;
            // Holding the menu button does not count as a long press, so the timer starts only on
            // the rest of the card.
            if (!onMore) longPress_.start();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            longPress_.stop();
            // A click counts only when press and release hit the same item: pressing one card and
            // releasing on another does nothing.
            const bool same = pressed_ == QPersistentModelIndex(index);
            pressed_ = QPersistentModelIndex();
            // After a long press the timer has already selected the peer, so the release ends
            // here.
            if (!same || longPressed_) return true;
            if (onMore) openFromButton(index);
            else tabs.select(face.peer);
        } else {
            // The second press of a double click.
            longPress_.stop();
            // Qt sends press, release, double click, release. With the pressed index cleared here,
            // that last release matches no item and does not select again.
            pressed_ = QPersistentModelIndex();
            // In multi-selection mode a double click does not connect, and neither does one on the
            // menu button.
            if (!onMore && !tabs.multiSelectionMode() && card_)
                runDetached(card_->connect(*face.peer), QStringLiteral("connect: "));
        }
        return true;
    }
    default:
        break;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace velmora
