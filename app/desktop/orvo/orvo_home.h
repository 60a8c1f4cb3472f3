// The Home tab of an outgoing-only build: a spinner while the remembered
// member sign-in is restored (once, at start), then the portal page wired
// to this window's core, options and browser.
#pragma once

#include <QPointer>
#include <QStackedWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class AppInstance;
class OrvoPage;

class OrvoHome : public QStackedWidget {
    Q_OBJECT
public:
    // connectionPage: makes the connection entry shown in the portal's
    // manual mode, when that first shows.
    OrvoHome(AppInstance &app, std::function<QWidget *()> connectionPage, QWidget *parent = nullptr);
    // The portal page once the restore has completed; null before.
    OrvoPage *page() const { return page_; }
    QWidget *spinner() const { return spinner_; }

signals:
    void pageShown();

private:
    QCoro::Task<void> start();

    AppInstance &app_;
    std::function<QWidget *()> connectionPage_;
    QWidget *spinner_;
    OrvoPage *page_ = nullptr;
};

} // namespace velmora
