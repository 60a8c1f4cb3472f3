// The peer card: one peer of a list drawn in one of three layouts (big
// tiles, small tiles, list rows). Cards are painted by a delegate over any
// item model whose rows carry a peer, so a list can hold thousands of them
// without a widget each. The delegate also takes the card's pointer input:
// hover, click and long press (selection), double click (connect), the
// "more" button and, in outgoing-only builds, a secondary click anywhere.
#pragma once

#include "common/formatter/peer_identity.h"
#include "common/small_functions.h"
#include "common/ui_services.h"
#include "models/peer_tab_model.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class BasePeerCard;
struct UiServices;

// The item role whose value is the row's PeerRef.
inline constexpr int kPeerRole = Qt::UserRole + 1;
QVariant peerItemValue(const PeerRef &peer);
// The online dot (green, or the offline colour) centred in r.
void paintOnline(QPainter &p, const QRectF &r, bool online);
PeerRef peerOfIndex(const QModelIndex &index);

inline constexpr int kMaxTagDots = 25;

// What a card writes, apart from its geometry.
struct PeerCardTexts {
    QString title;
    QString hostLine;
    // Outgoing-only builds: the id line and name line replace title and host line.
    std::optional<PeerIdentity> identity;
    // "Tags: a, b" with every tag; empty without tags.
    QString tooltip;
    // The tags that get a dot: the first 25.
    QStringList dotTags;
};
PeerCardTexts peerCardTexts(const Peer &peer, bool hideUserName, bool outgoingOnly, const UiServices &services);
// The name line of an identity: its name, or the fixed text of a nameless computer.
QString identityNameLine(const PeerIdentity &identity);

// Where the parts of a card lie inside its rectangle.
struct PeerCardGeometry {
    QRectF card, platformBlock, icon, onlineDot, title, hostLine, note, more;
    QPointF tagAnchor;
    double tagRadius = 4;
    double cornerRadius = 16;
};
// compact: the portal's tile, which its manual-connection area shows in
// place of big tiles.
PeerCardGeometry peerCardGeometry(const QRectF &card, PeerUiType layout, bool noteShown, bool compact = false);
QSize peerCardSize(PeerUiType layout, int rowWidth);
// The card inside its cell of a list view.
QSize peerCardSizeIn(QSize cell, PeerUiType layout, bool compact, int compactGap = 8);

// The card's corner: either the "more" button or the selection check box.
enum class CardCorner { more, unchecked, checked };

// Everything the painter needs of one card at one moment.
struct PeerCardFace {
    PeerRef peer;
    PeerCardTexts texts;
    PeerUiType layout = PeerUiType::grid;
    bool compact = false;
    bool hovered = false;
    bool moreHovered = false;
    bool keyMark = false;
    bool noteShown = false;
    CardCorner corner = CardCorner::more;
    // The anchor of a Shift range gets a framed check box.
    bool anchorFramed = false;
    QList<QColor> tagColors;
};
void paintPeerCard(QPainter &painter, const QRectF &rect, const PeerCardFace &face, const QPalette &palette,
                   QColor primary);

// Opens a card's menu. Only the newest open request of the process shows
// its menu, and only when its card is still listed.
class ComputerMenuRegion {
public:
    static int openCount() { return openCounter_; }
    static QCoro::Task<void> open(QWidget *context, QPersistentModelIndex index, QString peerId, QPoint globalPos,
                                  std::shared_ptr<BasePeerCard> card);

private:
    static int openCounter_;
};

class PeerCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The card class decides the card's menu and what a double click does.
    PeerCardDelegate(AppInstance &app, std::shared_ptr<BasePeerCard> card, QObject *parent = nullptr);

    // Follows the view's pointer for hover and gestures; call once per view.
    void attach(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // The tooltip of the part of a card under a viewport position, as plain
    // text; empty where there is none.
    QString tooltipAt(QPoint pos) const;
    // Tooltips show once the pointer rested this long on a part.
    static constexpr int kTooltipWaitMs = 1000;
    // The face a card shows now (what paint draws).
    PeerCardFace faceOf(const QModelIndex &index) const;
    QRect cardRect(const QModelIndex &index) const;

    static constexpr int kLongPressMs = 500;
    // Big tiles become the portal's compact tiles (the list lays them out in its grid).
    // gap: the compact grid's, between tiles (the cell holds a tile and one gap).
    void setCompact(bool compact, int gap = 8) {
        compact_ = compact;
        compactGap_ = gap;
    }
    bool compact() const { return compact_; }
    int compactGap() const { return compactGap_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openMenu(const QModelIndex &index, QPoint globalPos);
    void openFromButton(const QModelIndex &index);
    PeerUiType layout() const;
    void setHover(const QModelIndex &index, bool onMore);
    void followTooltip(QPoint pos);

    AppInstance *app_;
    std::shared_ptr<BasePeerCard> card_;
    // The view, or null once it is gone or going: a view being destroyed
    // still sends its viewport events while it is no view any more.
    QAbstractItemView *view() const;
    QPointer<QObject> view_;
    QPointer<QObject> viewport_;
    QPersistentModelIndex hovered_;
    bool moreHovered_ = false;
    QPersistentModelIndex pressed_;
    bool longPressed_ = false;
    QTimer longPress_;
    QTimer tooltipWait_;
    QString pendingTip_;
    QPoint pendingTipPos_;
    bool hideUserName_ = false;
    bool outgoingOnly_ = false;
    bool compact_ = false;
    int compactGap_ = 8;
};

} // namespace velmora
