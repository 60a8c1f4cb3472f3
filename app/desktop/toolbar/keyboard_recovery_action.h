// The keyboard menu's entry that takes the keyboard back for the peer after
// something went wrong; while that cannot work it says why and cannot be
// chosen.
#pragma once

#include "desktop/toolbar/remote_toolbar_buttons.h"

#include <QString>

#include <functional>

namespace velmora {

class FFI;

struct KeyboardRecoveryEntry {
    QString text;
    bool enabled = false;
};

// What the entry shows: the first reason that holds, else the action.
// ready: the peer has described itself and its first picture is shown.
KeyboardRecoveryEntry keyboardRecoveryEntry(bool ready, bool keyboardAllowed, bool viewOnly);

class KeyboardRecoveryAction : public toolbar::MenuButton {
    Q_OBJECT
public:
    // The state is read from the session as the menu is built (menus are
    // built anew each time they open).
    KeyboardRecoveryAction(FFI &ffi, std::function<void()> recover, QWidget *parent = nullptr);

    QString text() const { return entry_.text; }

private:
    KeyboardRecoveryAction(FFI &ffi, KeyboardRecoveryEntry entry, std::function<void()> recover, QWidget *parent);

    KeyboardRecoveryEntry entry_;
};

} // namespace velmora
