// The tab bar's "New Connection" button.
#pragma once

#include "common/ui_services.h"

#include <QToolButton>

#include <functional>

namespace velmora {

// The tab bar's "New Connection" button: brings the main window to the front.
class AddButton : public QToolButton {
    Q_OBJECT
public:
    // sendMainWindowOnTop sends the window message "main_window_on_top".
    AddButton(const UiServices &services, std::function<void()> sendMainWindowOnTop, QWidget *parent = nullptr);
};

} // namespace velmora
