// A plain list view that shows peer cards through the card delegate, as a
// peer list does, for tests of the cards on their own; and readers of the
// menus the cards open.
#pragma once

#include "desktop/peers/peer_card.h"
#include "desktop/peers/peer_card_menu.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "platform/app_instance.h"
#include "support/test_support.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <memory>

namespace velmora::testing {

class PeerCardHost {
public:
    PeerCardHost(AppInstance &app, PeerTabIndex tab) {
        view_.resize(520, 420);
        view_.setModel(&model_);
        view_.setSpacing(6);
        view_.setUniformItemSizes(true);
        delegate_ = new PeerCardDelegate(app, BasePeerCard::forTab(app, tab), &view_);
        delegate_->attach(&view_);
        view_.show();
        (void)QTest::qWaitForWindowExposed(&view_);
    }

    void setPeers(const QList<Peer> &peers) {
        model_.clear();
        peers_.clear();
        for (const Peer &p : peers) {
            auto ref = std::make_shared<Peer>(p);
            peers_ << ref;
            auto *item = new QStandardItem;
            item->setData(peerItemValue(ref), kPeerRole);
            model_.appendRow(item);
        }
        view_.doItemsLayout();
    }
    const PeerList &peers() const { return peers_; }
    QModelIndex index(int row) const { return model_.index(row, 0); }
    QWidget *viewport() { return view_.viewport(); }
    QListView &view() { return view_; }
    PeerCardDelegate &delegate() { return *delegate_; }

    // The card as the screen shows it.
    QImage grabCard(int row) {
        view_.viewport()->repaint();
        return view_.viewport()->grab(delegate_->cardRect(index(row))).toImage();
    }
    // A pointer move over the list, as the window system delivers it.
    void movePointer(QPoint pos) {
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(view_.viewport()->mapToGlobal(pos)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view_.viewport(), &move);
    }
    // What the tooltip at a place would show.
    QString tooltipAt(QPoint pos) { return delegate_->tooltipAt(pos); }
    // The tooltip on screen now, as plain text.
    static QString shownTooltip() {
        return QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText() : QString();
    }

private:
    QListView view_;
    QStandardItemModel model_;
    PeerCardDelegate *delegate_ = nullptr;
    PeerList peers_;
};

inline QList<LocalPopupMenu *> shownMenus() {
    QList<LocalPopupMenu *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<LocalPopupMenu *>(w); m && m->isVisible() && !m->isClosed()) out << m;
    return out;
}
inline int openMenus() { return int(shownMenus().size()); }
inline QStringList menuTexts() {
    QStringList out;
    for (LocalPopupMenu *m : shownMenus())
        for (QLabel *l : m->findChildren<QLabel *>())
            if (!l->text().isEmpty()) out << l->text();
    return out;
}
inline void closeMenus() {
    for (LocalPopupMenu *m : shownMenus()) m->close();
    runFor(20);
}

} // namespace velmora::testing
