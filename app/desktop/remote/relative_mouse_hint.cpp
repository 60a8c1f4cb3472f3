/*
 * Shows a small chip with the text for leaving the mouse mode of the selected remote tab, and
 * hides it when there is none. Tab changes and two per-peer maps in the shared state all lead to
 * the same rebuild, which works the text out anew from current values. The order in which these
 * notifications arrive therefore does not matter.
 */
#include "desktop/remote/relative_mouse_hint.h"

#include "common/widgets/svg_icon.h"
#include "desktop/remote/remote_page.h"
#include "desktop/tabs/tab_controller.h"
#include "models/relative_mouse_model.h"
#include "models/state_model.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>

namespace velmora {

namespace {

const QColor kChipText(0xB3, 0x4A, 0x00); // dark orange, readable on both looks

QByteArray mouseSvg() {
    QFile f(QStringLiteral(":/assets/mouse.svg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

RelativeMouseModeHint::RelativeMouseModeHint(DesktopTabController &controller, StateGlobal &state,
                                             std::function<QString(const QString &)> translate, QWidget *parent)
    : QWidget(parent), controller_(&controller), state_(state), translate_(std::move(translate)),
      icon_(new QLabel(this)), label_(new QLabel(this)) {
    setObjectName(QStringLiteral("relativeMouseModeHint"));
    // A plain QWidget subclass paints no style sheet background or border without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#relativeMouseModeHint { background: rgba(255, 152, 0, 0.22);"
                                 " border: 1px solid rgba(255, 152, 0, 0.6); border-radius: 10px; }"
                                 "#relativeMouseModeHint QLabel { background: transparent; color: %1;"
                                 " font-size: 11px; }")
                      .arg(kChipText.name()));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(4);
    icon_->setPixmap(svgPixmap(mouseSvg(), kChipText, 12, devicePixelRatioF()));
    label_->setObjectName(QStringLiteral("relativeMouseModeHintText"));
    layout->addWidget(icon_);
    layout->addWidget(label_);
    connect(&controller, &DesktopTabController::stateChanged, this, [this] { rebuild(); });
    state.relativeMouseByPeer.subscribe(this, [this](const auto &) { rebuild(); });
    state.gameModeTextByPeer.subscribe(this, [this](const auto &) { rebuild(); });
    // The sources may already hold values, so the first text does not wait for a change.
    rebuild();
}

// isHidden() looks at the chip's own flag, so the text is also reported while the parent window is
// not yet shown.
QString RelativeMouseModeHint::text() const { return isHidden() ? QString() : label_->text(); }

void RelativeMouseModeHint::rebuild() {
    QString text;
    // The state can still notify after the controller is gone; the chip then ends up empty and
    // hidden.
    const DesktopTabState *tabs = controller_ ? &controller_->state() : nullptr;
    // With two tabs, a selection of -1 or 2 fails this check and leaves the text empty.
    if (tabs && tabs->selected >= 0 && tabs->selected < int(tabs->tabs.size())) {
        const TabInfo &tab = tabs->tabs[size_t(tabs->selected)];
        if (qobject_cast<RemotePage *>(tab.page.data())) {
            const bool relative = state_.relativeMouseByPeer().value(tab.key, false);
            const QString game = state_.gameModeTextByPeer().value(tab.key);
            // Game mode goes first: a peer with both a game text and relative mode on gets the
            // game line.
            if (!game.isEmpty())
                text = translate_(QStringLiteral("Game mode")) + QStringLiteral(": ") + game + QStringLiteral(" — ") +
                       QStringLiteral("Alt＋點一下");
            else if (relative) text = RelativeMouseModel::exitHint();
        }
    }
    label_->setText(text);
    setVisible(!text.isEmpty());
}

} // namespace velmora
