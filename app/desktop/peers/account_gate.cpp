/*
 * Stacks three pages and keeps one of them on top, chosen from the user name and the last network
 * error. The constructor builds the pages and subscribes to both values. A change of either runs
 * follow(), which reads the user model afresh and picks the page, so no separate state has to be
 * kept in step. shown() reads the answer back from the stack.
 */
#include "desktop/peers/account_gate.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/small_views.h"
#include "desktop/accounts/login_dialogs.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velmora {

AccountGate::AccountGate(AppInstance &app, QWidget *content, QWidget *parent)
    : QWidget(parent), app_(&app), content_(content) {
    setObjectName(QStringLiteral("accountGate"));
    const UiServices services = app.globalFFI().uiServices();
    UserModel &user = app.windowStores().userModel;
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    loginPage_ = new QWidget(this);
    auto *column = new QVBoxLayout(loginPage_);
    column->setAlignment(Qt::AlignCenter);
    QPointer<AppInstance> guard(&app);
    login_ = dialogButton(
        services, QStringLiteral("Login"),
        [guard] {
            if (guard) runDetached(loginDialog(*guard), QStringLiteral("login: "));
        },
        {}, loginPage_);
    login_->setObjectName(QStringLiteral("accountLogin"));
    column->addWidget(login_, 0, Qt::AlignCenter);
    stack_->addWidget(loginPage_);

    // The callback only starts a refresh of the user. If that changes networkError, the
    // subscription below switches the page.
    NetworkErrorSource source{user.networkError, user.isServerError, [guard] {
                                  if (guard)
                                      runDetached(guard->windowStores().userModel.refreshCurrentUser(),
                                                  QStringLiteral("refresh user: "));
                              }};
    errorPage_ = netWorkErrorView(services, source, this);
    stack_->addWidget(errorPage_);

    content_->setParent(this);
    stack_->addWidget(content_);

    user.userName.subscribe(this, [this](const QString &) { follow(); });
    user.networkError.subscribe(this, [this](const QString &) { follow(); });
    // Picks the first page. It has to come after the three addWidget calls, because the stack can
    // only show a page it already holds.
    follow();
}

AccountGate::Shown AccountGate::shown() const {
    if (stack_->currentWidget() == loginPage_) return Shown::login;
    if (stack_->currentWidget() == errorPage_) return Shown::networkError;
    return Shown::content;
}

void AccountGate::follow() {
    if (!app_) return;
    UserModel &user = app_->windowStores().userModel;
    // The order matters: with no user name the login page wins, even while a network error is
    // still set.
    if (user.userName().isEmpty()) stack_->setCurrentWidget(loginPage_);
    else if (!user.networkError().isEmpty()) stack_->setCurrentWidget(errorPage_);
    else stack_->setCurrentWidget(content_);
}

} // namespace velmora
