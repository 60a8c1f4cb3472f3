// The root of a window's view, which can be built again as a whole.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace velmora {

// The root of a window's view; rebuild() makes the whole view again.
class RefreshWrapper : public QWidget {
    Q_OBJECT
public:
    // windowLabel: the window id, or "main" in the main window.
    RefreshWrapper(std::function<QWidget *()> builder, QString windowLabel,
                   std::function<void()> updateSystemWindowTheme = {}, QWidget *parent = nullptr);
    static RefreshWrapper *of(QWidget *context);
    void rebuild();
    QWidget *view() const { return view_; }

private:
    std::function<QWidget *()> builder_;
    QString windowLabel_;
    std::function<void()> updateSystemWindowTheme_;
    QWidget *view_ = nullptr;
};

} // namespace velmora
