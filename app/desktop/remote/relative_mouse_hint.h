// The chip before the tab bar's new-connection button that tells how to
// leave relative mouse mode (and game mode) of the selected remote tab.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace velmora {

class DesktopTabController;
class StateGlobal;

class RelativeMouseModeHint : public QWidget {
    Q_OBJECT
public:
    RelativeMouseModeHint(DesktopTabController &controller, StateGlobal &state,
                          std::function<QString(const QString &)> translate, QWidget *parent = nullptr);

    // The chip's text; empty while it shows nothing.
    QString text() const;

private:
    void rebuild();

    QPointer<DesktopTabController> controller_;
    StateGlobal &state_;
    std::function<QString(const QString &)> translate_;
    QLabel *icon_;
    QLabel *label_;
};

} // namespace velmora
