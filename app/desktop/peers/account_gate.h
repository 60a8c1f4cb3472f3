// The body of the peer tabs that show the account's data: a "Login" button
// while nobody is signed in, the network-error view while the account's last
// refresh failed on the network, else the tab's own content. It follows the
// user model, so signing in or out switches the body at once.
#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;
class QStackedLayout;

namespace velmora {

class AppInstance;

class AccountGate : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of content.
    AccountGate(AppInstance &app, QWidget *content, QWidget *parent = nullptr);

    enum class Shown { login, networkError, content };
    Shown shown() const;
    QPushButton *loginButton() const { return login_; }

private:
    void follow();

    QPointer<AppInstance> app_;
    QStackedLayout *stack_;
    QWidget *loginPage_, *errorPage_, *content_;
    QPushButton *login_;
};

} // namespace velmora
