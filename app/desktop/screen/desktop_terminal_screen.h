// The terminal window's root view: the tab host of its remote terminals.
#pragma once

#include "desktop/screen/role_screens.h"

namespace velmora {

class FfiModel;
class TerminalTabPage;

class DesktopTerminalScreen : public SessionWindowScreen {
    Q_OBJECT
public:
    // params: the window's start arguments (they may carry a password and
    // a connection token: never shown or logged).
    DesktopTerminalScreen(AppInstance &instance, WindowArgs params);
    TerminalTabPage *tabPage() const { return tabPage_; }
    // The session model of the window's permanent bundle, for the views below.
    FfiModel &ffiModel();

private:
    TerminalTabPage *tabPage_ = nullptr;
};

} // namespace velmora
