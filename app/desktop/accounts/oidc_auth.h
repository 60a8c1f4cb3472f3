// Sign-in through an outside identity provider, inside the sign-in dialog:
// the controller that starts and cancels the core's provider sign-in one at
// a time, one button and status area per provider (polling the core each
// second), and the browser fallback that shows the sign-in URL.
#pragma once

#include "common/ui_services.h"
#include "models/peer.h"
#include "platform/rx.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class VelmoraImpl;

// The shared text of who owns the sign-in: empty when idle, "velmora" while
// the password sign-in runs, else the provider's name.
using CurrentOp = Rx<QString>;
inline const QString kPasswordSignInOp = QStringLiteral("velmora");

// Runs asynchronous steps one after another, in the order they were queued.
class WorkChain : public QObject {
    Q_OBJECT
public:
    // The chain is held by the running step, so it outlives its owner if need be.
    static QCoro::Task<bool> run(std::shared_ptr<WorkChain> chain, std::function<QCoro::Task<bool>()> step);
    // Waits until every step queued so far has ended.
    static QCoro::Task<void> drained(std::shared_ptr<WorkChain> chain);

signals:
    void stepEnded();

private:
    int queued_ = 0;
    int ended_ = 0;
};

class OidcAuthController : public QObject {
    Q_OBJECT
public:
    OidcAuthController(VelmoraImpl &core, std::shared_ptr<CurrentOp> currentOp);

    bool canStart() const { return !closed_ && !cancelling.value(); }
    // Cancels any running core sign-in, then starts the provider's; answers
    // whether this start is still the current one afterwards.
    QCoro::Task<bool> start(QString name);
    // Cancels the provider's sign-in when it owns the sign-in.
    QCoro::Task<bool> cancelCurrent(QString name);
    // Once, when the dialog completes: no start after it, and a provider
    // sign-in still running in the core is cancelled.
    QCoro::Task<void> close();

    Rx<bool> cancelling{false};
    CurrentOp &currentOp() const { return *currentOp_; }

    // A queued step of that start or cancel still counts.
    bool isCurrent(int generation, const QString &name) const;
    bool isCurrentGeneration(int generation) const { return !closed_ && generation_ == generation; }
    void setCancelling(bool on) { cancelling.set(on); }

private:
    VelmoraImpl &core_;
    std::shared_ptr<CurrentOp> currentOp_;
    std::shared_ptr<WorkChain> pendingWork_ = std::make_shared<WorkChain>();
    int generation_ = 0;
    bool closed_ = false;
    bool closeStarted_ = false;
};

struct OidcProviderBranding {
    QString displayName;
    QString iconKey;
};
OidcProviderBranding oidcProviderBranding(const QString &name);

// The provider icon: the server's SVG when it renders (at most 64 KiB), else
// our asset for the branding key, else the default one.
QIcon oidcProviderIcon(const QString &name, const std::optional<QString> &svg);

// The core's state of a running provider sign-in, as read from its text.
struct OidcAuthState {
    QString stateMessage;
    QString failureMessage;
    QString url; // empty when none yet
    bool urlLaunched = false;
    std::optional<OrderedJson> authBody; // the server's sign-in answer once complete
};
// None for the empty text (nothing yet); throws PayloadTypeError when the
// text is no object, its messages are no texts or the answer no object.
std::optional<OidcAuthState> parseOidcAuthState(const QString &text);

// One provider option of the server.
struct ConfigOP {
    QString name;
    std::optional<QString> icon;
    // Throws PayloadTypeError when "name" is no text.
    static ConfigOP fromJson(const OrderedJson &option);
};

// The status line of a running provider sign-in with the browser fallback.
class OidcAuthStatus : public QWidget {
    Q_OBJECT
public:
    OidcAuthStatus(const UiServices &services, QWidget *parent = nullptr);
    void setState(const QString &status, const QString &url, std::function<void()> copy);
    QLabel *statusLabel() const { return status_; }
    QPushButton *linkButton() const { return link_; }
    QLabel *fullUrl() const { return full_; }
    bool expanded() const { return expanded_; }

private:
    void refresh();
    UiServices services_;
    QLabel *status_;
    QWidget *fallback_;
    QPushButton *link_;
    QLabel *full_;
    QString url_;
    std::function<void()> copy_;
    bool expanded_ = false;
};

// One provider: its button and below it the status area.
class OidcProviderEntry : public QWidget {
    Q_OBJECT
public:
    OidcProviderEntry(const UiServices &services, VelmoraImpl &core, ConfigOP option, OidcAuthController &controller,
                      std::function<void(OrderedJson)> onAuthBody, QWidget *parent = nullptr);
    ~OidcProviderEntry() override;

    QPushButton *button() const { return button_; }
    OidcAuthStatus *status() const { return status_; }
    QLabel *failure() const { return failure_; }
    const QString &authUrl() const { return authUrl_; }
    bool polling() const { return pollTimer_.isActive(); }

private:
    QCoro::Task<void> press();
    void resetState();
    void invalidateAuthAttempt();
    bool attemptCurrent(int attempt) const;
    void beginQueryState(int attempt);
    QCoro::Task<void> runAuthStatusQuery(int attempt);
    void handleStatus(const QString &text);
    QCoro::Task<void> handleAuthFailure(int attempt, QString error, QString action);
    void launchAuthUrl(const QString &url);
    void copyUrl(int attempt, const QString &url);
    void refresh();

    UiServices services_;
    VelmoraImpl &core_;
    ConfigOP option_;
    QPointer<OidcAuthController> controller_;
    std::function<void(OrderedJson)> onAuthBody_;
    QPushButton *button_;
    QWidget *statusArea_;
    OidcAuthStatus *status_;
    QWidget *failureBox_;
    QLabel *failure_;
    QTimer pollTimer_;
    bool queryInFlight_ = false;
    int authAttempt_ = 0;
    QString stateMessage_, failureMessage_, authUrl_;
};

} // namespace velmora
