/*
 * Builds the file-transfer window around one tab host, made from the window's request.
 */
#include "desktop/screen/desktop_file_transfer_screen.h"

#include "desktop/file_transfer/file_manager_tab_page.h"
#include "models/model.h"
#include "platform/app_instance.h"

namespace velmora {

DesktopFileTransferScreen::DesktopFileTransferScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("File Transfer"), WindowType::FileTransfer, std::move(params)) {
    setObjectName(QStringLiteral("desktopFileTransferScreen"));
    // The base has taken params by move, so the start request is read back through request() and
    // not from the argument.
    tabPage_ = new FileManagerTabPage(instance, request(), this);
    fillWith(tabPage_);
}

FfiModel &DesktopFileTransferScreen::ffiModel() { return instance().globalFFI().ffiModel(); }

} // namespace velmora
