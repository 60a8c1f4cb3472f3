// One pane of a file-transfer session: the toolbar and location bar over
// the table of the pane's current folder.
#pragma once

#include <QPointer>
#include <QWidget>

namespace velmora {

class FFI;
class FileController;

class FileManagerView : public QWidget {
    Q_OBJECT
public:
    FileManagerView(FileController &controller, FFI &ffi, QWidget *parent = nullptr);
    ~FileManagerView() override;

    FileController &controller() const { return controller_; }

private:
    FileController &controller_;
    QPointer<FFI> ffi_;
};

} // namespace velmora
