// The small icon buttons of the peer browser's header: the plain hover
// button every tool uses, the refresh button that spins while its list
// loads, and the tag-panel switch of the address book.
#pragma once

#include "desktop/peers/peer_tool_icons.h"
#include "platform/rx.h"

#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <functional>

class QVariantAnimation;

namespace velmora {

class AppInstance;

struct HoverActionOptions {
    // While given and false the background stays drawn, so that a tool can
    // show that what it switches is on.
    Rx<bool> *hoverableWhenfalse = nullptr;
    // The press of a tap, with the pointer's place on the screen.
    std::function<void(QPoint)> onTapDown;
    QMargins padding{4, 4, 4, 4};
    // The icon's colour: a fixed one, or else this role of the palette, so
    // that it follows the look.
    QColor colour;
    QPalette::ColorRole role = QPalette::WindowText;
};

// An icon button that shows its tooltip, runs onTap when clicked and draws a
// rounded background while hovered.
class HoverAction : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 18;
    using Options = HoverActionOptions;

    HoverAction(PeerToolIcon icon, std::function<void()> onTap, const QString &tooltip, QWidget *parent,
                Options options = {});

    void showIcon(PeerToolIcon icon);
    PeerToolIcon shownIcon() const { return icon_; }
    // What the background shows now: hovered, or held by the flag.
    bool highlighted() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Turns of the icon around its centre (a full turn is 1).
    virtual double iconTurns() const { return 0; }

private:
    PeerToolIcon icon_;
    Options options_;
};

// The refresh button of a list that loads from a server: each tap and each
// load turns its icon once more (200 ms a turn), and while loading lasts it
// keeps turning, finishing the turn it is in when loading ends.
class RefreshButton : public HoverAction {
    Q_OBJECT
public:
    RefreshButton(std::function<void()> onPress, const QString &tooltip, QWidget *parent);

    // Follows this flag from now on; a new binding ends the old one.
    void bindLoading(Rx<bool> &loading);
    // The turns asked for so far.
    double turns() const { return turns_; }
    bool turning() const;

protected:
    double iconTurns() const override { return 0.5 + shownTurns_; }

private:
    void addTurn();
    void setLoading(bool loading);

    double turns_ = 0;
    double shownTurns_ = 0;
    bool loading_ = false;
    QVariantAnimation *animation_;
    QObject *binding_ = nullptr;
};

// "Toggle Tags": stores whether the address book's tag panel is hidden,
// then flips the shown choice. Hiding stores "Y"; showing stores "N" in a
// custom client, where an empty option would fall back to the build's own
// default, and clears the option otherwise.
QCoro::Task<void> toggleAbTagsPanel(AppInstance &app);

} // namespace velmora
