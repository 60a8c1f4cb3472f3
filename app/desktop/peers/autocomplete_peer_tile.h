// One offered peer under the remote-ID field: the platform on a block in
// the peer's colour, the online dot, the alias (or the formatted id) with the
// id beside it, the user and host below, and the tag dots at the top right.
// A click chooses it. The list of them does not take the keyboard from the
// field it serves.
#pragma once

#include "models/peers_store.h"

#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class AppInstance;

class AutocompletePeerTile : public QWidget {
    Q_OBJECT
public:
    AutocompletePeerTile(AppInstance &app, std::function<void()> onSelect, PeerRef peer, QWidget *parent = nullptr);

    const PeerRef &peer() const { return peer_; }
    // The two lines as drawn (before eliding).
    QString titleText() const;
    QString subtitleText() const;
    QSize sizeHint() const override;

    static constexpr int kHeight = 42, kGap = 5;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    AppInstance *app_;
    std::function<void()> onSelect_;
    PeerRef peer_;
    bool pressed_ = false;
};

// The list under the field: a tile per offer, or a progress indicator while
// nothing is loaded. It floats over the window beside the field.
class AutocompleteList : public QWidget {
    Q_OBJECT
public:
    explicit AutocompleteList(QWidget *window);
    // Tiles for the offers, or a progress row when loading is set.
    void show(AppInstance &app, const PeerList &offers, bool loading, std::function<void(PeerRef)> choose);
    QList<AutocompletePeerTile *> tiles() const;
    bool showsProgress() const { return progress_; }

private:
    // Adds the next offers' tiles: a short query may offer thousands of
    // peers, so tiles are made as the list is scrolled towards its end.
    void buildMore(int count);

    QScrollArea *scroll_;
    QVBoxLayout *column_;
    bool progress_ = false;
    AppInstance *app_ = nullptr;
    PeerList offers_;
    int built_ = 0;
    std::function<void(PeerRef)> choose_;
};

} // namespace velmora
