/*
 * Toggles the shared full-screen state and draws itself from it. A click only requests the
 * opposite value; icon and texts change through the subscription, so a switch made elsewhere shows
 * here too.
 */
#include "desktop/orvo/orvo_window_controls.h"

#include "common/widgets/svg_icon.h"
#include "models/state_model.h"

#include <QPalette>

namespace velmora {
namespace {

const QByteArray kFullscreenSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M7 14H5v5h5v-2H7v-3zm-2-4h2V7h3V5H5v5zm12 7h-3v2h5v-5h-2v3zM14 5v2h3v3h2V5h-5z"/></svg>)");
const QByteArray kExitFullscreenSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M5 16h3v3h2v-5H5v2zm3-8H5v2h5V5H8v3zm6 11h2v-3h3v-2h-5v5zm2-11V5h-2v5h5V8h-3z"/></svg>)");

} // namespace

OrvoFullscreenButton::OrvoFullscreenButton(StateGlobal &state, QWidget *parent) : QToolButton(parent), state_(state) {
    setObjectName(QStringLiteral("OrvoFullscreenButton"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] { state_.setFullscreen(!state_.fullscreen()); });
    state_.fullscreen.subscribe(this, [this](const bool &on) { follow(on); });
    // Fills in icon and texts for the present value, so the button is not blank until the first
    // change.
    follow(state_.fullscreen());
}

// Icon, text and tooltip describe what a click will do, not the present state: in full screen they
// offer the way back. The ink is read from the palette at each call.
void OrvoFullscreenButton::follow(bool fullscreen) {
    const QColor ink = palette().color(QPalette::WindowText);
    setIcon(svgIcon(fullscreen ? kExitFullscreenSvg : kFullscreenSvg, ink));
    setText(fullscreen ? QStringLiteral("退出全螢幕") : QStringLiteral("全螢幕"));
    setToolTip(fullscreen ? QStringLiteral("恢復原本的視窗大小與位置") : QStringLiteral("使用整個螢幕顯示遠端桌面"));
}

} // namespace velmora
