// The main window's full-screen toggle, shown in the tab bar while a member
// computer's tab is selected.
#pragma once

#include <QToolButton>

namespace velmora {

class StateGlobal;

class OrvoFullscreenButton : public QToolButton {
    Q_OBJECT
public:
    explicit OrvoFullscreenButton(StateGlobal &state, QWidget *parent = nullptr);

private:
    void follow(bool fullscreen);

    StateGlobal &state_;
};

} // namespace velmora
