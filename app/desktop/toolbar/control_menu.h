// The toolbar's control-actions menu: the control entries of the session,
// read anew each time the menu opens.
#pragma once

#include "desktop/toolbar/remote_toolbar_buttons.h"

#include <QPointer>
#include <QString>

namespace velmora {

class FFI;

namespace toolbar {

class ControlMenu : public IconSubmenuButton {
    Q_OBJECT
public:
    ControlMenu(QString id, FFI &ffi, QWidget *parent = nullptr);

private:
    QList<QWidget *> children();
    QString id_;
    QPointer<FFI> ffi_;
};

} // namespace toolbar
} // namespace velmora
