/*
 * Keeps one game-mode control in a toolbar slot in step with the session. Whenever the session's
 * model reports a change, follow() computes the givens afresh and compares them with those the
 * present control was built from. Equal givens only refresh the control; different ones replace it
 * with a new one.
 */
#include "desktop/toolbar/game_mode_item.h"

#include "desktop/instance_services.h"
#include "desktop/session_notices.h"
#include "desktop/widgets/game_mode_controls.h"
#include "models/ffi_model.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "platform/app_instance.h"

namespace velmora::toolbar {

QString gameModeUnsupportedText(const QString &platform) {
    if (platform == QLatin1String("Windows"))
        return QStringLiteral("這台 Windows 尚未提供 Linux 遊戲接管。你可以繼續用一般鍵鼠操作桌面。");
    return QStringLiteral("Game mode requires a Windows host");
}

GameModeItem::GameModeItem(FFI &ffi, std::function<void()> reassertKeyboardGrab, bool vertical, QWidget *parent)
    : ToolbarSlot(parent), ffi_(&ffi), reassertKeyboardGrab_(std::move(reassertKeyboardGrab)), vertical_(vertical) {
    setObjectName(QStringLiteral("gameModeItem"));
    connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] { follow(); });
    built_ = given();
    follow();
}

GameModeControls *GameModeItem::controls() const { return qobject_cast<GameModeControls *>(button()); }

// Without a session this gives the defaults: an empty text and no relative mouse.
GameModeItem::Given GameModeItem::given() const {
    Given g;
    if (!ffi_) return g;
    const FfiModel &m = ffi_->ffiModel();
    g.unsupported = gameModeUnsupportedText(m.pi.platform);
    // The conditions must hold together. Losing the keyboard permission, for example, turns this
    // false, so the givens differ and follow() builds a control without the relative-mouse action.
    g.relativeMouse = m.pi.platform == QLatin1String("Windows") && m.keyboard() && !m.viewOnly &&
                      ffi_->inputModel().isRelativeMouseModeSupported();
    return g;
}

void GameModeItem::follow() {
    if (!ffi_) return setButton(nullptr);
    const Given now = given();
    // On the first call there is no control yet, so the test fails even though built_ already
    // equals the givens, and the control gets built.
    if (GameModeControls *c = controls(); c && now == built_) {
        // The same givens: the permissions or view-only may still have moved.
        c->refresh();
        return;
    }
    built_ = now;
    QPointer<FFI> weak(ffi_.data());
    GameModeControlsConfig config;
    config.model = &ffi_->inputModel().gameMode();
    const UiServices ui = uiServicesOfCore(ffi_->instance().core());
    config.translate = [ui](const QString &k) { return ui.tr(k); };
    config.dialogs = &dialogsOf(*ffi_);
    config.unsupportedText = now.unsupported;
    config.beforeActivation = reassertKeyboardGrab_;
    // Left empty otherwise, so the control receives no action to offer. The action holds the
    // session weakly because it runs on a later click.
    if (now.relativeMouse)
        config.relativeMouseAction = [weak] {
            if (weak) weak->inputModel().setRelativeMouseMode(true);
        };
    config.vertical = vertical_;
    setButton(new GameModeControls(std::move(config)));
}

} // namespace velmora::toolbar
