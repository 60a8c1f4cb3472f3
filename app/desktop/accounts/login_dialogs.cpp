/*
 * Runs the account dialogs: sign-in by password or provider, the code step a sign-in may ask for,
 * and the sign-out confirmation. Each dialog is a coroutine that shows an overlay and awaits its
 * answer. A shared state object links the widgets to the coroutines; widget callbacks hold it
 * weakly, and detached work holds it strongly. State changes reach the screen through refresh() or
 * rebuildProviders(). Server answers pass through handleLoginResponse, which closes the dialog,
 * opens the code dialog or sets an error. One sign-in dialog is open per app instance, and later
 * callers wait for its result.
 */
#include "desktop/accounts/login_dialogs.h"

#include "common/ui_services.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "desktop/accounts/oidc_auth.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/http_service.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace velmora {

namespace {

// These shapes are filled with currentColor, so the tint is picked where the icon is made: grey
// for the field prefixes, and two different tints for the close cross.
const QByteArray kAccountSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zm0 2c-2.7 0-8 1.3-8 4v2h16v-2c0-2.7-5.3-4-8-4z"/></svg>)";
const QByteArray kEmailSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 4H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2zm0 4-8 5-8-5V6l8 5 8-5z"/></svg>)";
const QByteArray kCloseSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 6.4 17.6 5 12 10.6 6.4 5 5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12z"/></svg>)";

// Set by both dialogs when an answer carries no token that can be used.
const QString kBadResponse = QStringLiteral("Failed, bad response from server");

// A range of 0 to 0 puts QProgressBar in its busy mode, since no percentage is known. The bar
// starts hidden, so whoever creates it must show it.
QProgressBar *thinProgress(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    bar->setVisible(false);
    return bar;
}

// An HttpError brings its own text; any other exception gives what(), read as UTF-8.
QString exceptionText(const std::exception &e) {
    if (auto *h = dynamic_cast<const HttpError *>(&e)) return h->text();
    return QString::fromUtf8(e.what());
}

// The replace handler matters: with the default one, dump() throws on a string that is not valid
// UTF-8, so logging or storing a server's answer could itself fail. Bad bytes become the
// replacement character instead. The indent of -1 keeps the output on one line.
QString jsonText(const OrderedJson &j) {
    return QString::fromStdString(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

// The result of the sign-in dialog that is open now, shared by every caller
// that arrives while it is open.
class PendingLogin : public QObject {
    Q_OBJECT
public:
    // Kept apart from result, because an empty result is a valid ending and can't tell "closed
    // without an answer" from "still open".
    bool done = false;
    std::optional<bool> result;
    std::exception_ptr error;
    // The fields are set before the signal goes out, since a waiter resumed by finished() reads
    // done, error and result straight away.
    void finish(std::optional<bool> r, std::exception_ptr e) {
        done = true;
        result = r;
        error = e;
        emit finished();
    }
signals:
    void finished();
};

// Its presence in the app's registry means that a sign-in dialog is open; loginDialog puts it
// there and removes it.
struct PendingLoginSlot {
    std::shared_ptr<PendingLogin> pending;
};

// The state of one sign-in dialog.
struct LoginState : std::enable_shared_from_this<LoginState> {
    // Not owned. The provider controller and the user model are reached through it.
    AppInstance *app = nullptr;
    UiServices services;
    std::shared_ptr<TextController> user = std::make_shared<TextController>();
    std::shared_ptr<TextController> password = std::make_shared<TextController>();
    std::optional<QString> usernameMessage, passwordMessage;
    bool isInProgress = false;
    // The name of the sign-in under way, empty when idle. It is shared with the
    // OidcAuthController, so the password and provider routes look at the same value.
    std::shared_ptr<CurrentOp> currentOp = std::make_shared<CurrentOp>();
    std::unique_ptr<OidcAuthController> controller;
    // The raw provider list as the server sent it. rebuildProviders parses it entry by entry, and
    // a failed query leaves it unchanged.
    OrderedJson loginOptions = OrderedJson::array();
    std::optional<QString> loginOptionsError;
    // Has a meaning only while loginOptionsError is set; each failure writes both together, so a
    // success need not reset it.
    bool loginOptionsErrorIsServer = false;
    bool loadingLoginOptions = false;
    // Filled in when the dialog is built and emptied when it has ended, so a call must test it
    // first: a sign-in can still be running after the dialog has gone.
    OverlayDialogManager::Close<bool> close;

    // Guarded pointers, because the widgets belong to the dialog and may be destroyed while a
    // coroutine still holds this state. refresh() and rebuildProviders() then skip what is gone.
    QPointer<DialogTextField> userField;
    QPointer<DialogPasswordField> passwordField;
    QPointer<QProgressBar> progress;
    QPointer<QPushButton> loginButton;
    QPointer<QWidget> providerArea;

    void refresh();
    void rebuildProviders();
};

QCoro::Task<void> handleLoginResponse(std::shared_ptr<LoginState> state, LoginResponse response, bool storeToken,
                                      bool closeAfter);

// Copies the whole state to the widgets, so it can be called after any change and in any order. An
// absent message becomes an empty error text. The button needs both an empty currentOp and no
// progress: during the code dialog isInProgress is false, yet currentOp keeps the button off.
void LoginState::refresh() {
    if (userField) userField->setErrorText(usernameMessage.value_or(QString()));
    if (passwordField) passwordField->field()->setErrorText(passwordMessage.value_or(QString()));
    if (progress) progress->setVisible(isInProgress);
    if (loginButton) loginButton->setEnabled(currentOp->value().isEmpty() && !isInProgress);
}

// Draws the provider area twice, once on starting and once on ending. On the first load there is
// neither an error nor an option, so the area stays empty; the loading bar appears only for a
// retry after a failure.
QCoro::Task<void> fetchLoginOptions(std::shared_ptr<LoginState> state) {
    state->loadingLoginOptions = true;
    state->rebuildProviders();
    try {
        auto querying = state->app->windowStores().userModel.queryOidcLoginOptions();
        OrderedJson options = co_await querying;
        state->loginOptions = std::move(options);
        // The old error is dropped only on success. During a retry it therefore still selects the
        // error layout, which holds the bar and the disabled Retry button.
        state->loginOptionsError.reset();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("queryOidcLoginOptions failed: ") + exceptionText(e);
        state->loginOptionsError = exceptionText(e);
        // A RequestException hides the general network tip and leaves just its own text; any other
        // failure shows both.
        state->loginOptionsErrorIsServer = dynamic_cast<const RequestException *>(&e) != nullptr;
    }
    state->loadingLoginOptions = false;
    state->rebuildProviders();
}

// A provider's final answer: the dialog closes signed in; an answer that
// asks for a code opens the code dialog after it.
void onProviderAuthBody(std::shared_ptr<LoginState> state, OrderedJson body) {
    std::optional<LoginResponse> response;
    try {
        response = state->app->windowStores().userModel.getLoginResponseFromAuthBody(body);
    } catch (const std::exception &) {
        // The body holds the account's token: only its size is logged.
        qDebug().noquote()
            << QStringLiteral("Failed to parse oidc login body: <%1 characters>").arg(jsonText(body).size());
    }
    // The state is held by value here, so it outlives the dialog that this call closes.
    if (state->close) state->close(true);
    if (response)
        runDetached(handleLoginResponse(state, *response, false, false),
                    QStringLiteral("Failed to handle the sign-in answer: "));
}

// Replaces the content of the provider area with one of three views: nothing, the provider list,
// or the error with Retry. It does nothing until buildLoginDialog has set providerArea, and again
// once that widget is gone.
void LoginState::rebuildProviders() {
    if (!providerArea) return;
    // The cast relies on buildLoginDialog giving providerArea a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(providerArea->layout());
    // takeAt hands over the layout item but not its widget, so both need freeing. The widget goes
    // by deleteLater because a click on Retry leads here while that button is still emitting its
    // signal; deleting it at once would destroy the sender.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    auto *area = new QWidget;
    auto *v = new QVBoxLayout(area);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    layout->addWidget(area);
    if (!loginOptionsError) {
        if (loginOptions.empty()) return;
        v->addSpacing(8);
        auto *orLabel = new QLabel(services.tr(QStringLiteral("or")), area);
        orLabel->setObjectName(QStringLiteral("loginOrLabel"));
        QFont f = orLabel->font();
        f.setPixelSize(16);
        orLabel->setFont(f);
        orLabel->setAlignment(Qt::AlignCenter);
        v->addWidget(orLabel);
        v->addSpacing(8);
        auto *column = new QWidget;
        column->setObjectName(QStringLiteral("loginProviderColumn"));
        auto *cv = new QVBoxLayout(column);
        cv->setContentsMargins(0, 0, 0, 0);
        std::vector<ConfigOP> options;
        // Each option has its own try, so a malformed one is logged and left out while the rest
        // stay. With three options and a bad second one, two entries are shown, with one divider
        // between them.
        for (const auto &o : loginOptions) {
            try {
                options.push_back(ConfigOP::fromJson(o));
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("A provider option was left out: ") + QString::fromUtf8(e.what());
            }
        }
        for (size_t i = 0; i < options.size(); ++i) {
            if (i > 0) {
                auto *divider = new QFrame(column);
                divider->setFrameShape(QFrame::HLine);
                divider->setContentsMargins(5, 0, 5, 0);
                cv->addWidget(divider);
            }
            // The entry keeps only a weak reference, so the widgets don't prolong the life of the
            // state; an answer that arrives after the state has gone is dropped.
            std::weak_ptr<LoginState> weak = weak_from_this();
            auto *entry = new OidcProviderEntry(
                services, app->core(), options[i], *controller,
                [weak](OrderedJson body) {
                    if (auto state = weak.lock()) onProviderAuthBody(state, std::move(body));
                },
                column);
            cv->addWidget(entry);
        }
        auto *scroll = new QScrollArea(area);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(column);
        scroll->setFixedWidth(220);
        // The whole column shows at the dialog's own size; only a list
        // longer than a small screen allows scrolls.
        scroll->setObjectName(QStringLiteral("loginOptionsScroll"));
        // A column that wants 300 pixels gets a minimum of 300; one that wants 600 gets 420, and
        // what doesn't fit is reached by scrolling.
        scroll->setMinimumHeight(std::min(column->sizeHint().height(), 420));
        v->addWidget(scroll, 0, Qt::AlignHCenter);
        return;
    }
    v->addSpacing(8);
    if (loadingLoginOptions) {
        QProgressBar *bar = thinProgress(area);
        bar->setVisible(true);
        v->addWidget(bar);
    }
    if (!loadingLoginOptions && !loginOptionsErrorIsServer) {
        auto *tip = new QLabel(services.tr(QStringLiteral("network_error_tip")), area);
        tip->setObjectName(QStringLiteral("loginOptionsNetworkTip"));
        QFont f = tip->font();
        f.setPixelSize(12);
        tip->setFont(f);
        tip->setAlignment(Qt::AlignCenter);
        tip->setWordWrap(true);
        v->addWidget(tip);
    }
    auto *retry = new QPushButton(services.tr(QStringLiteral("Retry")), area);
    retry->setObjectName(QStringLiteral("loginOptionsRetry"));
    retry->setFlat(true);
    // Off during a query, so that a second click can't start another one alongside it.
    retry->setEnabled(!loadingLoginOptions);
    std::weak_ptr<LoginState> weak = weak_from_this();
    QObject::connect(retry, &QPushButton::clicked, retry, [weak] {
        if (auto state = weak.lock())
            runDetached(fetchLoginOptions(state), QStringLiteral("queryOidcLoginOptions failed: "));
    });
    v->addWidget(retry, 0, Qt::AlignHCenter);
    if (!loadingLoginOptions) {
        auto *error = new QLabel(*loginOptionsError, area);
        error->setObjectName(QStringLiteral("loginOptionsError"));
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        error->setStyleSheet(QStringLiteral("color: red; font-size: 11px;"));
        error->setAlignment(Qt::AlignCenter);
        error->setWordWrap(true);
        v->addWidget(error);
    }
}

// Acts on the type of the answer: a token ends the sign-in, email_check asks for a code, and
// anything else, a missing type included, is a bad response. With storeToken and closeAfter both
// false, as after a provider sign-in, a valid token needs nothing more here. Exceptions go to the
// caller, which for a password sign-in turns them into the error text.
QCoro::Task<void> handleLoginResponse(std::shared_ptr<LoginState> state, LoginResponse response, bool storeToken,
                                      bool closeAfter) {
    VelmoraImpl &core = state->app->core();
    const QString type = response.type.value_or(QString());
    if (type == QLatin1String("access_token")) {
        if (!response.accessToken || response.accessToken->isEmpty()) {
            // Nothing to sign in with: say so rather than leave the dialog silent.
            state->passwordMessage = kBadResponse;
            state->refresh();
            co_return;
        }
        // Both options are written before the dialog closes, so a caller that resumes with true
        // finds them stored. An answer without a user stores an empty object.
        if (storeToken) {
            auto token = core.mainSetLocalOption(QStringLiteral("access_token"), *response.accessToken);
            co_await token;
            const OrderedJson user = response.user ? response.user->toJson() : OrderedJson::object();
            auto info = core.mainSetLocalOption(QStringLiteral("user_info"), jsonText(user));
            co_await info;
        }
        if (closeAfter && state->close) state->close(true);
        co_return;
    }
    if (type == QLatin1String("email_check")) {
        bool isEmailCode = true;
        // A missing tfaType counts as an email code; tfa_check asks for the authenticator code.
        // Any other value is refused, because there is no field to show for it.
        if (!response.tfaType || *response.tfaType == QLatin1String("email_check")) {
            isEmailCode = true;
        } else if (*response.tfaType == QLatin1String("tfa_check")) {
            isEmailCode = false;
        } else {
            state->passwordMessage = QStringLiteral("Failed, bad tfa type from server");
            state->refresh();
            co_return;
        }
        // Hides the busy bar while the user types the code. For a password sign-in currentOp stays
        // set, so the dialog underneath still can't start a second one.
        state->isInProgress = false;
        state->refresh();
        auto asking = verificationCodeDialog(*state->app, response.user, response.secret, isEmailCode);
        const std::optional<bool> verified = co_await asking;
        // Signed in by the code: the sign-in dialog ends signed in too, as its callers expect.
        if (verified == true && closeAfter && state->close) state->close(true);
        co_return;
    }
    state->passwordMessage = kBadResponse;
    state->refresh();
}

// Signs in with user name and password. Empty fields are reported one at a time, the user name
// first, and without contacting the server; the text isn't trimmed, so a single space counts as
// filled in.
QCoro::Task<void> onLogin(std::shared_ptr<LoginState> state) {
    // The disabled button is not enough, since the dialog's own submit action comes here too.
    if (!state->currentOp->value().isEmpty() || state->isInProgress) co_return;
    if (state->user->text().isEmpty()) {
        state->usernameMessage = state->services.tr(QStringLiteral("Username missed"));
        state->refresh();
        co_return;
    }
    if (state->password->text().isEmpty()) {
        state->passwordMessage = state->services.tr(QStringLiteral("Password missed"));
        state->refresh();
        co_return;
    }
    // Both marks are set before the first co_await; otherwise a second submit could pass the check
    // above while this one is suspended.
    state->currentOp->set(kPasswordSignInOp);
    state->isInProgress = true;
    state->refresh();
    try {
        VelmoraImpl &core = state->app->core();
        LoginRequest request;
        // The texts are read before the first suspension, so typing during the request doesn't
        // change what is sent.
        request.username = state->user->text();
        request.password = state->password->text();
        request.id = co_await core.mainGetMyId();
        request.uuid = co_await core.mainGetUuid();
        request.type = QStringLiteral("account");
        auto signingIn = state->app->windowStores().userModel.login(std::move(request));
        LoginResponse response = co_await signingIn;
        auto handling = handleLoginResponse(state, std::move(response), true, true);
        co_await handling;
    } catch (const RequestException &e) {
        // The server's error goes through the translations, as it may be a known key; the text of
        // other exceptions is shown as it is.
        state->passwordMessage = state->services.tr(e.error());
    } catch (const std::exception &e) {
        state->passwordMessage = QStringLiteral("Unknown Error: ") + exceptionText(e);
    }
    // Reached after success, refusal and failure alike, so the dialog can be used again. The last
    // refresh must follow both resets, because the button depends on the two of them.
    state->currentOp->set(QString());
    state->isInProgress = false;
    state->refresh();
}

// Builds the widgets and enters them in the state. The callbacks take the state weakly: it stores
// the close function and outlives the widgets, and they must not keep it alive in turn.
QWidget *buildLoginDialog(std::shared_ptr<LoginState> state) {
    const UiServices &services = state->services;
    std::weak_ptr<LoginState> weak = state;
    // Closing this way answers false, not an empty result. A request already sent is not stopped
    // here; it finds close empty or its widgets gone when it returns.
    auto cancel = [weak] {
        if (auto s = weak.lock()) {
            s->isInProgress = false;
            if (s->close) s->close(false);
        }
    };
    auto submit = [weak] {
        if (auto s = weak.lock()) runDetached(onLogin(s), QStringLiteral("Failed to sign in: "));
    };

    auto *title = new QWidget;
    auto *th = new QHBoxLayout(title);
    th->setContentsMargins(0, 0, 0, 0);
    th->addWidget(CustomAlertDialog::titleLabel(services, QStringLiteral("Login")), 1);
    auto *closeButton = new QToolButton(title);
    closeButton->setObjectName(QStringLiteral("loginCloseButton"));
    closeButton->setAutoRaise(true);
    closeButton->setFixedSize(25, 25);
    closeButton->setIconSize(QSize(21, 21));
    closeButton->setCursor(Qt::PointingHandCursor);
    // Drawn white on the red of its hover, in the text colour otherwise.
    followPaletteDarkness(closeButton, [closeButton](bool dark) {
        QIcon icon;
        icon.addPixmap(svgPixmap(kCloseSvg, dark ? QColor(Qt::white) : QColor(0x45, 0x45, 0x45), 21,
                                 closeButton->devicePixelRatioF()),
                       QIcon::Normal);
        icon.addPixmap(svgPixmap(kCloseSvg, Qt::white, 21, closeButton->devicePixelRatioF()), QIcon::Active);
        closeButton->setIcon(icon);
    });
    closeButton->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; } "
                                              "QToolButton:hover { background: #E53935; }"));
    QObject::connect(closeButton, &QToolButton::clicked, closeButton, cancel);
    th->addWidget(closeButton);

    auto *content = new QWidget;
    content->setMinimumWidth(400);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    DialogTextField::Options userOptions;
    userOptions.title = textKey("Username");
    userOptions.words = services;
    userOptions.controller = state->user;
    userOptions.prefixIcon = svgIcon(kAccountSvg, QColor(0x80, 0x80, 0x80));
    auto *userField = new DialogTextField(std::move(userOptions), content);
    userField->setObjectName(QStringLiteral("loginUserName"));
    state->userField = userField;
    v->addWidget(userField);

    DialogPasswordField::Options passwordOptions;
    passwordOptions.controller = state->password;
    // The user name field takes the focus below, so this one must not compete for it.
    passwordOptions.autoFocus = false;
    auto *passwordField = new DialogPasswordField(services, std::move(passwordOptions), content);
    passwordField->setObjectName(QStringLiteral("loginPassword"));
    state->passwordField = passwordField;
    v->addWidget(passwordField);

    state->progress = thinProgress(content);
    v->addWidget(state->progress);

    auto *login = new QPushButton(services.tr(QStringLiteral("Login")), content);
    login->setObjectName(QStringLiteral("loginButton"));
    login->setFixedSize(200, 38);
    QFont f = login->font();
    f.setPixelSize(16);
    login->setFont(f);
    QObject::connect(login, &QPushButton::clicked, login, submit);
    state->loginButton = login;
    v->addWidget(login, 0, Qt::AlignHCenter);

    auto *providers = new QWidget(content);
    providers->setObjectName(QStringLiteral("loginProviderArea"));
    auto *pv = new QVBoxLayout(providers);
    pv->setContentsMargins(0, 0, 0, 0);
    state->providerArea = providers;
    v->addWidget(providers);
    // Must come after providerArea is set, or the call would return without drawing.
    state->rebuildProviders();

    // The first edit after an error removes it; later edits find no message and skip the refresh.
    // The content widget is the context of the connection, because the controller belongs to the
    // state and can outlive the dialog.
    QObject::connect(state->user.get(), &TextController::textChanged, content, [weak](const QString &) {
        if (auto s = weak.lock(); s && s->usernameMessage) {
            s->usernameMessage.reset();
            s->refresh();
        }
    });
    QObject::connect(state->password.get(), &TextController::textChanged, content, [weak](const QString &) {
        if (auto s = weak.lock(); s && s->passwordMessage) {
            s->passwordMessage.reset();
            s->refresh();
        }
    });
    // Keeps the Login button in step when currentOp changes outside the password route.
    state->currentOp->subscribe(content, [weak](const QString &) {
        if (auto s = weak.lock()) s->refresh();
    });
    state->refresh();

    // The user name takes the focus at once and again once the dialog has settled.
    QPointer<QLineEdit> edit = userField->input();
    QTimer::singleShot(0, edit, [edit] {
        if (edit) edit->setFocus(Qt::OtherFocusReason);
    });
    QTimer::singleShot(100, edit, [edit] {
        if (edit) edit->setFocus(Qt::OtherFocusReason);
    });

    CustomAlertDialog::Options options;
    options.title = title;
    options.content = content;
    options.onSubmit = submit;
    options.onCancel = cancel;
    return new CustomAlertDialog(options);
}

// Runs one sign-in dialog from building the state to shutting down the provider controller. An
// exception from the dialog is kept and thrown again only after that shutdown.
QCoro::Task<std::optional<bool>> openLoginDialog(AppInstance &app) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    auto state = std::make_shared<LoginState>();
    state->app = &app;
    state->services = dialogs.services();
    // Fills in the user name from the stored account, if it has a name that is a string; otherwise
    // the field starts empty.
    if (const auto info = app.windowStores().userModel.getLocalUserInfo()) {
        auto name = info->find("name");
        if (name != info->end() && name->is_string())
            state->user->setText(QString::fromStdString(name->get<std::string>()));
    }
    // Has to exist before the dialog is built, since the provider entries take a reference to it.
    state->controller = std::make_unique<OidcAuthController>(app.core(), state->currentOp);
    OverlayDialogManager::Builder<bool> builder =
        [state](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        state->close = close;
        return buildLoginDialog(state);
    };
    auto shown = dialogs.show<bool>(std::move(builder));
    // The provider list is asked for right after the dialog opened.
    std::weak_ptr<LoginState> weak = state;
    QTimer::singleShot(0, &app, [weak] {
        if (auto s = weak.lock()) runDetached(fetchLoginOptions(s), QStringLiteral("queryOidcLoginOptions failed: "));
    });
    // The exception is carried out of the handler because co_await isn't allowed inside a catch
    // block, and the controller must be closed on both paths.
    std::optional<bool> result;
    std::exception_ptr failed;
    try {
        result = co_await shown;
    } catch (...) {
        failed = std::current_exception();
    }
    // A sign-in still running may hold the state; with close emptied it can't close a dialog that
    // has already ended.
    state->close = nullptr;
    auto closing = state->controller->close();
    co_await closing;
    if (failed) std::rethrow_exception(failed);
    co_return result;
}

} // namespace

// The first caller opens the dialog and publishes a PendingLogin; callers that arrive meanwhile
// await it and get the same result or the same exception. If two parts of the app ask at once, one
// dialog appears and both receive true when it succeeds.
QCoro::Task<std::optional<bool>> loginDialog(AppInstance &app) {
    // The app may be destroyed during any of the waits below, so it is tested again before each
    // later use.
    QPointer<AppInstance> guard(&app);
    if (PendingLoginSlot *slot = app.registry().find<PendingLoginSlot>()) {
        // Held here too: the result stays readable after the opener has gone on.
        std::shared_ptr<PendingLogin> pending = slot->pending;
        // done is tested before waiting, so a login that has already finished is not awaited for a
        // signal that won't come again.
        while (!pending->done) {
            auto finished = qCoro(pending.get(), &PendingLogin::finished);
            co_await finished;
        }
        if (pending->error) std::rethrow_exception(pending->error);
        co_return pending->result;
    }
    auto pending = std::make_shared<PendingLogin>();
    app.registry().put<PendingLoginSlot>(std::make_shared<PendingLoginSlot>(PendingLoginSlot{pending}));
    std::optional<bool> result;
    std::exception_ptr failed;
    try {
        auto opening = openLoginDialog(app);
        result = co_await opening;
        // This tests whether there is an answer, not whether it is true: a dialog cancelled with
        // false also updates the other models, an empty result does not.
        if (result && guard) {
            auto updating = app.windowStores().userModel.updateOtherModels();
            co_await updating;
        }
    } catch (...) {
        failed = std::current_exception();
    }
    // The slot is removed before the waiters wake, so one that asks for a new sign-in at once
    // opens a fresh dialog instead of joining the finished one.
    if (guard) app.registry().remove<PendingLoginSlot>();
    pending->finish(result, failed);
    if (failed) std::rethrow_exception(failed);
    co_return result;
}

namespace {

// The state of one code dialog.
struct CodeState {
    AppInstance *app = nullptr;
    UiServices services;
    std::optional<UserPayload> user;
    std::optional<QString> secret;
    // Selects the input field and whether the code is also sent as tfaCode.
    bool isEmailCode = true;
    std::shared_ptr<TextController> code = std::make_shared<TextController>();
    std::optional<QString> error;
    bool isInProgress = false;
    QPointer<ValidationField> field;
    QPointer<DialogTextField> input;
    QPointer<QProgressBar> progress;
    QPointer<QPushButton> verify;
    // Empty before the dialog is built and after it has ended, as in LoginState.
    OverlayDialogManager::Close<bool> close;

    // False as well when the field doesn't exist yet or has been destroyed.
    bool ready() const { return field && field->isReady(); }
    void refresh() {
        if (input) input->setErrorText(error.value_or(QString()));
        if (progress) progress->setVisible(isInProgress);
        // Depends on the code alone, so Verify stays enabled during a request; onVerify itself
        // drops the extra call.
        if (verify) verify->setEnabled(ready());
    }
};

// Sends the code as a second login request, together with the secret of the first answer, which
// ties the two steps together. A failure leaves the dialog open with the error shown, so another
// code can be tried.
QCoro::Task<void> onVerify(std::shared_ptr<CodeState> s) {
    if (s->isInProgress) co_return;
    s->isInProgress = true;
    s->refresh();
    try {
        VelmoraImpl &core = s->app->core();
        LoginRequest request;
        if (s->user) request.username = s->user->name;
        request.id = co_await core.mainGetMyId();
        request.uuid = co_await core.mainGetUuid();
        request.type = QStringLiteral("email_code");
        request.verificationCode = s->code->text();
        // An authenticator code travels in both fields: 123456 is sent as verificationCode and as
        // tfaCode, while an email code fills only the first. The request type is email_code in
        // both cases.
        if (!s->isEmailCode) request.tfaCode = s->code->text();
        request.secret = s->secret;
        auto signingIn = s->app->windowStores().userModel.login(std::move(request));
        const LoginResponse response = co_await signingIn;
        if (response.type == QLatin1String("access_token") && response.accessToken &&
            !response.accessToken->isEmpty()) {
            auto storing = core.mainSetLocalOption(QStringLiteral("access_token"), *response.accessToken);
            co_await storing;
            // Leaves isInProgress set, so another submit while the dialog is closing is ignored.
            if (s->close) s->close(true);
            co_return;
        }
        s->error = kBadResponse;
    } catch (const RequestException &e) {
        s->error = s->services.tr(e.error());
    } catch (const std::exception &e) {
        s->error = QStringLiteral("Unknown Error: ") + exceptionText(e);
    }
    s->isInProgress = false;
    s->refresh();
}

// Builds the dialog around one of two code fields. Both report through the same callbacks and are
// stored as field and input, so refresh() and onVerify needn't know which one is shown.
QWidget *buildCodeDialog(std::shared_ptr<CodeState> state) {
    const UiServices &services = state->services;
    std::weak_ptr<CodeState> weak = state;
    // Shared by the field's ready callback, the Verify button and the dialog's submit action. The
    // last can come with an incomplete code, hence the check.
    auto verifyWhenReady = [weak] {
        if (auto s = weak.lock(); s && s->ready())
            runDetached(onVerify(s), QStringLiteral("Failed to verify the code: "));
    };
    // Dismissing gives an empty result, so handleLoginResponse leaves the sign-in dialog open and
    // the user can try again.
    auto dismiss = [weak] {
        if (auto s = weak.lock(); s && s->close) s->close(std::nullopt);
    };
    // An edit makes the old error outdated and may complete the code, so the message is cleared
    // and the Verify button is evaluated again.
    auto changed = [weak] {
        if (auto s = weak.lock()) {
            s->error.reset();
            s->refresh();
        }
    };
    auto *content = new QWidget;
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    if (state->isEmailCode && state->user) {
        DialogTextField::Options o;
        o.title = QStringLiteral("Email");
        // Has a controller of its own: the address is only displayed and never read back.
        o.controller = std::make_shared<TextController>(state->user->email);
        o.prefixIcon = svgIcon(kEmailSvg, QColor(0x80, 0x80, 0x80));
        auto *email = new DialogTextField(std::move(o), content);
        email->setObjectName(QStringLiteral("codeDialogEmail"));
        email->input()->setReadOnly(true);
        v->addWidget(email);
    }
    if (state->isEmailCode) {
        v->addSpacing(8);
        DialogEmailCodeField::Options o;
        o.controller = state->code;
        o.onChanged = changed;
        o.readyCallback = verifyWhenReady;
        auto *field = new DialogEmailCodeField(services, std::move(o), content);
        state->field = field;
        state->input = field->codeField()->field();
        v->addWidget(field);
    } else {
        Dialog2FaField::Options o;
        o.controller = state->code;
        o.onChanged = changed;
        o.readyCallback = verifyWhenReady;
        auto *field = new Dialog2FaField(services, std::move(o), content);
        state->field = field;
        state->input = field->codeField()->field();
        v->addWidget(field);
    }
    state->progress = thinProgress(content);
    v->addWidget(state->progress);
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    auto *cancelButton = dialogButton(services, QStringLiteral("Cancel"), dismiss, outlined, content);
    cancelButton->setObjectName(QStringLiteral("codeDialogCancel"));
    auto *verify = dialogButton(services, QStringLiteral("Verify"), verifyWhenReady, {}, content);
    verify->setObjectName(QStringLiteral("codeDialogVerify"));
    state->verify = verify;
    // Comes after all the widgets are stored, so that Verify starts disabled while the code is
    // incomplete.
    state->refresh();
    CustomAlertDialog::Options options;
    options.title = CustomAlertDialog::titleLabel(services, QStringLiteral("Verification code"));
    options.content = content;
    options.actions = {cancelButton, verify};
    options.maxContentWidth = 300;
    options.onSubmit = verifyWhenReady;
    options.onCancel = dismiss;
    return new CustomAlertDialog(options);
}

} // namespace

// Answers true once a token has been stored, and an empty result when dismissed. The arguments are
// taken by value because the coroutine outlasts the call that started it.
QCoro::Task<std::optional<bool>> verificationCodeDialog(AppInstance &app, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailCode) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    auto state = std::make_shared<CodeState>();
    state->app = &app;
    state->services = dialogs.services();
    state->user = std::move(user);
    state->secret = std::move(secret);
    state->isEmailCode = isEmailCode;
    OverlayDialogManager::Builder<bool> builder =
        [state](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        state->close = close;
        return buildCodeDialog(state);
    };
    auto shown = dialogs.show<bool>(std::move(builder));
    std::optional<bool> result = co_await shown;
    state->close = nullptr;
    co_return result;
}

// Signs out only on an explicit true; Cancel and the dialog's cancel action give false, and an
// empty result counts as a no too.
QCoro::Task<void> logOutConfirmDialog(AppInstance &app) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    // A copy, because the builder captures it and shouldn't depend on the manager's own object.
    const UiServices services = dialogs.services();
    OverlayDialogManager::Builder<bool> builder =
        [services](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *text = new QLabel(services.tr(QStringLiteral("logout_tip")));
        text->setObjectName(QStringLiteral("logoutTip"));
        text->setWordWrap(true);
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        auto *cancel = dialogButton(
            services, QStringLiteral("Cancel"), [close] { close(false); }, outlined);
        cancel->setObjectName(QStringLiteral("logoutCancel"));
        auto *ok = dialogButton(services, QStringLiteral("OK"), [close] { close(true); });
        ok->setObjectName(QStringLiteral("logoutOk"));
        CustomAlertDialog::Options options;
        options.content = text;
        options.actions = {cancel, ok};
        options.maxContentWidth = 500;
        options.onSubmit = [close] { close(true); };
        options.onCancel = [close] { close(false); };
        return new CustomAlertDialog(options);
    };
    QPointer<AppInstance> guard(&app);
    auto shown = dialogs.show<bool>(std::move(builder));
    const std::optional<bool> confirmed = co_await shown;
    // The app may have gone while the question was open, and then there is no user model left to
    // sign out.
    if (confirmed == true && guard) {
        auto signingOut = app.windowStores().userModel.logOut();
        co_await signingOut;
    }
}

} // namespace velmora

#include "login_dialogs.moc"
