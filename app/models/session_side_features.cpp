// What a session's peer hands over besides the picture: print jobs and
// screenshots, each answered through a dialog of the window.
#include "models/model.h"
#include "models/session_dialog_host.h"
#include "platform/app_instance.h"

namespace velmora {

void FfiModel::handlePrinterRequest(const EventMap &evt) {
    if (FFI *b = parent_.data()) b->instance().sessionDialogs().showPrintJobDialog(*b, evt);
}

} // namespace velmora
