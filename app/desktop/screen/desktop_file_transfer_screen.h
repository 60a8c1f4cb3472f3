// The file-transfer window's root view: the tab host of its peers' file
// manager pages.
#pragma once

#include "desktop/screen/role_screens.h"

namespace velmora {

class FfiModel;
class FileManagerTabPage;

class DesktopFileTransferScreen : public SessionWindowScreen {
    Q_OBJECT
public:
    // params: the window's start arguments (they may carry a password and
    // a connection token: never shown or logged).
    DesktopFileTransferScreen(AppInstance &instance, WindowArgs params);
    FileManagerTabPage *tabPage() const { return tabPage_; }
    // The session model of the window's permanent bundle, for the views below.
    FfiModel &ffiModel();

private:
    FileManagerTabPage *tabPage_ = nullptr;
};

} // namespace velmora
