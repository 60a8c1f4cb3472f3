// The toolbar's game-mode item: the game-mode control of the session, made
// anew when what it is given changes (the peer, the permissions, whether the
// relative mouse may stand in for it).
#pragma once

#include "desktop/toolbar/remote_toolbar_buttons.h"

#include <QPointer>

#include <functional>

namespace velmora {

class FFI;
class GameModeControls;

namespace toolbar {

// The text the control shows for a peer that cannot take game input.
QString gameModeUnsupportedText(const QString &platform);

class GameModeItem : public ToolbarSlot {
    Q_OBJECT
public:
    GameModeItem(FFI &ffi, std::function<void()> reassertKeyboardGrab, bool vertical, QWidget *parent = nullptr);
    GameModeControls *controls() const;

private:
    struct Given {
        QString unsupported;
        bool relativeMouse = false;
        bool operator==(const Given &) const = default;
    };
    Given given() const;
    void follow();

    QPointer<FFI> ffi_;
    std::function<void()> reassertKeyboardGrab_;
    bool vertical_;
    Given built_;
};

} // namespace toolbar
} // namespace velmora
