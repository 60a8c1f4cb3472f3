// The root views of a window: App for the main window, runApp for every other
// role. Both put the window's look on it and follow its theme mode.
#pragma once

#include "common/theme.h"

#include <QObject>
#include <QWidget>

namespace velmora {

class AppInstance;

// The main window's root view: the tab host, the left Shift listener of the
// peer list and the following of the desktop's brightness.
class App : public QWidget {
    Q_OBJECT
public:
    explicit App(AppInstance &instance);
    QWidget *home() const { return home_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onSystemBrightnessChanged(bool dark);

    AppInstance &instance_;
    QWidget *home_;
};

// Shows the main window's root view in the instance's window.
App *runMainRootView(AppInstance &instance);

// Shows home as the root view of a non-main role, with a title and the theme mode.
void runApp(AppInstance &instance, const QString &title, QWidget *home, ThemeMode themeMode);

} // namespace velmora
