#include "desktop/file_transfer/file_manager_view.h"

#include "models/file_controller.h"
#include "models/model.h"

#include <QVBoxLayout>

namespace velmora {

FileManagerView::FileManagerView(FileController &controller, FFI &ffi, QWidget *parent)
    : QWidget(parent), controller_(controller), ffi_(&ffi) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

FileManagerView::~FileManagerView() = default;

} // namespace velmora
