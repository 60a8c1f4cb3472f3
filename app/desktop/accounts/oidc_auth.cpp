/*
 * Signs a user in through an outside provider: pressing a provider's button cancels and restarts
 * the core's sign-in, then polls the core until it reports an answer or a failure. The entries
 * share one controller, whose current operation names the owner of the sign-in, and its core calls
 * run one by one through a work chain. Two counters drop late results: the controller's generation
 * covers queued steps, an entry's attempt covers polls and copy clicks. A widget or controller can
 * go away during an await, so coroutines check a QPointer or use local copies afterwards.
 */
#include "desktop/accounts/oidc_auth.h"

#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/toast.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QClipboard>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace velmora {

namespace {

// Counted in UTF-8 bytes, with 65536 itself still accepted. A larger SVG is not parsed at all and
// the bundled asset is used.
constexpr qsizetype kMaxProviderSvg = 64 * 1024;
const QString kWaitingAccountAuth = QStringLiteral("Waiting account auth");

// Ownership is checked before the first core call and again after each await, because a newer
// start, a cancel or close() can come in between. With github queued as generation 1 and google
// pressed as generation 2, the github step finds generation 2 and returns false without starting
// anything. The core is a raw pointer here, so it must outlive the queued step.
QCoro::Task<bool> startStep(QPointer<OidcAuthController> self, int generation, QString name, VelmoraImpl *core) {
    if (!self || !self->isCurrent(generation, name)) co_return false;
    auto cancelling = core->mainAccountAuthCancel();
    co_await cancelling;
    if (!self || !self->isCurrent(generation, name)) co_return false;
    auto starting = core->mainAccountAuth(name, true);
    co_await starting;
    co_return self && self->isCurrent(generation, name);
}

// The error is held back so that the cancelling flag is cleared first. If it stayed set,
// canStart() would refuse further starts and cancels. The flag is cleared even when the generation
// has moved on, and the result then says whether this cancel still counts.
QCoro::Task<bool> cancelStep(QPointer<OidcAuthController> self, int generation, VelmoraImpl *core) {
    std::exception_ptr failed;
    try {
        auto cancelling = core->mainAccountAuthCancel();
        co_await cancelling;
    } catch (...) {
        failed = std::current_exception();
    }
    if (self) self->setCancelling(false);
    if (failed) std::rethrow_exception(failed);
    co_return self && self->isCurrentGeneration(generation);
}

// Logs a std::exception instead of passing it on, so close() still drains the chain and sends its
// second cancel when the first one fails.
QCoro::Task<void> cancelLogged(VelmoraImpl *core) {
    try {
        auto cancelling = core->mainAccountAuthCancel();
        co_await cancelling;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to cancel account authentication ") + QString::fromUtf8(e.what());
    }
}

bool isWebUrl(const QUrl &url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

// ---------------------------------------------------------------- chain

QCoro::Task<bool> WorkChain::run(std::shared_ptr<WorkChain> chain, std::function<QCoro::Task<bool>()> step) {
    // The ticket is this step's place in the queue. The first caller gets 0, equal to ended_, and
    // runs without waiting; the second gets 1 and waits until one step has ended. The counters are
    // plain ints, so a chain has to be used from one thread.
    const int ticket = chain->queued_++;
    // The signal wakes the waiters together, whichever step ended, so each one compares its ticket
    // again and may go back to waiting.
    while (chain->ended_ != ticket) {
        auto ended = qCoro(chain.get(), &WorkChain::stepEnded);
        co_await ended;
    }
    bool result = false;
    std::exception_ptr failed;
    try {
        auto running = step();
        result = co_await running;
    } catch (...) {
        failed = std::current_exception();
    }
    // This has to run after a failed step too, or later tickets would wait forever. The count goes
    // up before the signal because the woken waiters read it; in the other order they would see
    // the old value and sleep on. The error goes to this step's caller alone.
    ++chain->ended_;
    emit chain->stepEnded();
    if (failed) std::rethrow_exception(failed);
    co_return result;
}

QCoro::Task<void> WorkChain::drained(std::shared_ptr<WorkChain> chain) {
    // Both counters are read again after each signal, so a step queued during the wait is waited
    // for as well. An idle chain returns at once.
    while (chain->ended_ != chain->queued_) {
        auto ended = qCoro(chain.get(), &WorkChain::stepEnded);
        co_await ended;
    }
}

// ---------------------------------------------------------------- controller

OidcAuthController::OidcAuthController(VelmoraImpl &core, std::shared_ptr<CurrentOp> currentOp)
    : core_(core), currentOp_(std::move(currentOp)) {}

// The generation tells two starts of the same provider apart. The name catches an owner that was
// changed directly through currentOp(), which does not touch the generation.
bool OidcAuthController::isCurrent(int generation, const QString &name) const {
    return !closed_ && generation_ == generation && currentOp_->value() == name;
}

QCoro::Task<bool> OidcAuthController::start(QString name) {
    if (!canStart()) co_return false;
    // Raising the generation outdates steps that are still queued, so switching providers needs no
    // separate cancel call: the new step cancels the core's sign-in itself.
    const int generation = ++generation_;
    currentOp_->set(name);
    // The step gets copies and a QPointer, not this, because it may run long after the call, when
    // the controller may be gone.
    QPointer<OidcAuthController> self(this);
    VelmoraImpl *core = &core_;
    auto queued = WorkChain::run(pendingWork_,
                                 [self, generation, name, core] { return startStep(self, generation, name, core); });
    co_return co_await queued;
}

QCoro::Task<bool> OidcAuthController::cancelCurrent(QString name) {
    // Refused while another cancel is running, after close(), or when a different operation owns
    // the sign-in. The owner's name is left in place here; the caller clears it after a true
    // result.
    if (!canStart() || currentOp_->value() != name) co_return false;
    const int generation = ++generation_;
    cancelling.set(true);
    QPointer<OidcAuthController> self(this);
    VelmoraImpl *core = &core_;
    auto queued = WorkChain::run(pendingWork_, [self, generation, core] { return cancelStep(self, generation, core); });
    co_return co_await queued;
}

QCoro::Task<void> OidcAuthController::close() {
    if (closeStarted_) co_return;
    closeStarted_ = true;
    // The owner must be read before it is cleared below, since it decides whether the core has a
    // provider sign-in to cancel. An idle dialog or a running password sign-in needs no core call.
    const QString op = currentOp_->value();
    const bool providerRunning = !op.isEmpty() && op != kPasswordSignInOp;
    // Closing and raising the generation come before the first await, so steps still waiting in
    // the chain fail their check and do not start a sign-in while this one drains it.
    closed_ = true;
    ++generation_;
    currentOp_->set(QString());
    if (!providerRunning) co_return;
    // From here on locals are used instead of members, so the rest can finish even if the
    // controller is destroyed during an await. The shared pointer keeps the chain alive.
    VelmoraImpl *core = &core_;
    std::shared_ptr<WorkChain> chain = pendingWork_;
    auto first = cancelLogged(core);
    co_await first;
    auto waiting = WorkChain::drained(chain);
    co_await waiting;
    // A start that was under way may have begun a sign-in after the first cancel.
    auto second = cancelLogged(core);
    co_await second;
}

// ---------------------------------------------------------------- branding

OidcProviderBranding oidcProviderBranding(const QString &name) {
    // Matching ignores case. "azure" shows as Microsoft with the microsoft icon, while a name not
    // listed, such as "okta", becomes "Okta" with its lower-case form as icon key. An empty name
    // stays empty.
    const QString lower = name.toLower();
    if (lower == QLatin1String("azure")) return {QStringLiteral("Microsoft"), QStringLiteral("microsoft")};
    if (lower == QLatin1String("github")) return {QStringLiteral("GitHub"), lower};
    if (lower == QLatin1String("gitlab")) return {QStringLiteral("GitLab"), lower};
    return {name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1), lower};
}

QIcon oidcProviderIcon(const QString &name, const std::optional<QString> &svg) {
    if (svg && !svg->isEmpty()) {
        const QByteArray bytes = svg->toUtf8();
        if (bytes.size() <= kMaxProviderSvg) {
            QSvgRenderer renderer(bytes);
            if (renderer.isValid()) {
                // Twice the 20 by 20 icon size set on the button, so the picture is scaled down
                // there. The transparent fill matters because a new pixmap has undefined content.
                QPixmap pixmap(40, 40);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                renderer.render(&painter);
                painter.end();
                return QIcon(pixmap);
            }
        }
    }
    static const QStringList known = {QStringLiteral("github"), QStringLiteral("gitlab"), QStringLiteral("google"),
                                      QStringLiteral("apple"),  QStringLiteral("okta"),   QStringLiteral("facebook"),
                                      QStringLiteral("azure"),  QStringLiteral("auth0"),  QStringLiteral("microsoft")};
    const QString key = oidcProviderBranding(name).iconKey;
    // A key outside the list gives the path ":/assets/auth-default.svg", so a provider unknown to
    // the app still gets an icon.
    return QIcon(QStringLiteral(":/assets/auth-") + (known.contains(key) ? key : QStringLiteral("default")) +
                 QStringLiteral(".svg"));
}

std::optional<OidcAuthState> parseOidcAuthState(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object.
    // It therefore ends in the same PayloadTypeError as a wrong top-level type.
    const OrderedJson status = OrderedJson::parse(text.toStdString(), nullptr, false);
    if (!status.is_object()) throw PayloadTypeError("type error: the sign-in state is not an object");
    auto textOf = [&](const char *key) {
        auto it = status.find(key);
        if (it == status.end() || !it->is_string())
            throw PayloadTypeError(std::string("type error: \"") + key + "\" is not a text");
        return QString::fromStdString(it->get<std::string>());
    };
    OidcAuthState state;
    state.stateMessage = textOf("state_msg");
    state.failureMessage = textOf("failed_msg");
    // Unlike the two messages, a missing or mistyped "url" or "url_launched" is no error and
    // leaves the default. A null "auth_body" counts as no answer yet.
    if (auto url = status.find("url"); url != status.end() && url->is_string())
        state.url = QString::fromStdString(url->get<std::string>());
    if (auto launched = status.find("url_launched"); launched != status.end() && launched->is_boolean())
        state.urlLaunched = launched->get<bool>();
    if (auto body = status.find("auth_body"); body != status.end() && !body->is_null()) {
        if (!body->is_object()) throw PayloadTypeError("type error: \"auth_body\" is not an object");
        state.authBody = *body;
    }
    return state;
}

ConfigOP ConfigOP::fromJson(const OrderedJson &option) {
    if (!option.is_object()) throw PayloadTypeError("type error: a provider option is not an object");
    auto name = option.find("name");
    if (name == option.end() || !name->is_string()) throw PayloadTypeError("type error: a provider has no name");
    ConfigOP op;
    op.name = QString::fromStdString(name->get<std::string>());
    // The icon is optional: a missing or mistyped one is left unset, and the icon lookup then goes
    // by the name.
    if (auto icon = option.find("icon"); icon != option.end() && icon->is_string())
        op.icon = QString::fromStdString(icon->get<std::string>());
    return op;
}

// ---------------------------------------------------------------- status line

OidcAuthStatus::OidcAuthStatus(const UiServices &services, QWidget *parent) : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("oidcAuthStatus"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("oidcStatusText"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setWordWrap(true);
    QFont f = status_->font();
    f.setPixelSize(12);
    status_->setFont(f);
    v->addWidget(status_);

    fallback_ = new QWidget(this);
    auto *fv = new QVBoxLayout(fallback_);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(4);
    auto *hint =
        new QLabel(services_.tr(QStringLiteral("Browser didn't open? Use the url below to sign in.")), fallback_);
    hint->setObjectName(QStringLiteral("oidcFallbackHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setFont(f);
    fv->addWidget(hint);
    auto *box = new QFrame(fallback_);
    box->setObjectName(QStringLiteral("oidcFallbackBox"));
    box->setMinimumHeight(28);
    box->setStyleSheet(QStringLiteral("#oidcFallbackBox { border: 1px solid palette(mid); border-radius: 4px; }"));
    auto *bh = new QHBoxLayout(box);
    bh->setContentsMargins(6, 2, 6, 2);
    link_ = new QPushButton(box);
    link_->setObjectName(QStringLiteral("oidcFallbackLink"));
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setToolTip(services_.tr(QStringLiteral("Copy to clipboard")));
    followPaletteDarkness(link_, [this](bool dark) {
        link_->setStyleSheet(QStringLiteral("QPushButton { text-decoration: underline; text-align: left; color: %1; "
                                            "border: none; }")
                                 .arg(dark ? QStringLiteral("#64B5F6") : QStringLiteral("#1565C0")));
    });
    // Unfolding hides the link and shows the full address, so this click works once per URL. After
    // that the address can be selected by mouse.
    connect(link_, &QPushButton::clicked, this, [this] {
        expanded_ = true;
        refresh();
        if (copy_) copy_();
    });
    full_ = new QLabel(box);
    full_->setObjectName(QStringLiteral("oidcFallbackUrl"));
    full_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    full_->setWordWrap(true);
    bh->addWidget(link_, 1);
    bh->addWidget(full_, 1);
    fv->addWidget(box);
    v->addWidget(fallback_);
    refresh();
}

// The entry calls this on each refresh that shows the status, often with the same URL, and an
// unfolded address must then stay open. The comparison therefore has to come before url_ is
// overwritten.
void OidcAuthStatus::setState(const QString &status, const QString &url, std::function<void()> copy) {
    status_->setText(status);
    if (url != url_) expanded_ = false; // a new URL starts folded again
    url_ = url;
    copy_ = std::move(copy);
    refresh();
}

void OidcAuthStatus::refresh() {
    fallback_->setVisible(!url_.isEmpty());
    link_->setVisible(!expanded_);
    full_->setVisible(expanded_);
    full_->setText(url_);
    const QFontMetrics fm(link_->font());
    // Shortened to 180 pixels in the link's own font; the complete address is held by the full
    // label.
    link_->setText(fm.elidedText(url_, Qt::ElideRight, 180));
    link_->setToolTip(copy_ ? services_.tr(QStringLiteral("Copy to clipboard")) : QString());
}

// ---------------------------------------------------------------- one provider

OidcProviderEntry::OidcProviderEntry(const UiServices &services, VelmoraImpl &core, ConfigOP option,
                                     OidcAuthController &controller, std::function<void(OrderedJson)> onAuthBody,
                                     QWidget *parent)
    : QWidget(parent), services_(services), core_(core), option_(std::move(option)), controller_(&controller),
      onAuthBody_(std::move(onAuthBody)) {
    setObjectName(QStringLiteral("oidcEntry_") + option_.name);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    const OidcProviderBranding branding = oidcProviderBranding(option_.name);
    button_ = new QPushButton(
        services_.tr(QStringLiteral("Continue with {") + branding.displayName + QStringLiteral("}")), this);
    button_->setObjectName(QStringLiteral("oidcButton"));
    button_->setFixedHeight(36);
    button_->setIcon(oidcProviderIcon(option_.name, option_.icon));
    button_->setIconSize(QSize(20, 20));
    const QColor tint = str2color(option_.name, 127);
    button_->setStyleSheet(QStringLiteral("QPushButton { background: rgba(%1, %2, %3, %4); border: none; "
                                          "border-radius: 4px; padding: 0 10px; } "
                                          "QPushButton:disabled { color: palette(mid); }")
                               .arg(tint.red())
                               .arg(tint.green())
                               .arg(tint.blue())
                               .arg(tint.alpha()));
    // press() is a coroutine, so the click handler returns while the sign-in is still being
    // started.
    connect(button_, &QPushButton::clicked, this,
            [this] { runDetached(press(), QStringLiteral("Failed to start account authentication ")); });
    v->addWidget(button_);

    statusArea_ = new QWidget(this);
    auto *sv = new QVBoxLayout(statusArea_);
    sv->setContentsMargins(0, 0, 0, 0);
    status_ = new OidcAuthStatus(services_, statusArea_);
    sv->addWidget(status_);
    failureBox_ = new QFrame(statusArea_);
    failureBox_->setObjectName(QStringLiteral("oidcFailureBox"));
    failureBox_->setStyleSheet(
        QStringLiteral("#oidcFailureBox { background: rgba(249, 222, 220, 77); border-radius: 4px; }"));
    auto *fh = new QHBoxLayout(failureBox_);
    fh->setContentsMargins(8, 6, 8, 6);
    auto *icon = new QLabel(QStringLiteral("⚠"), failureBox_);
    icon->setFixedWidth(16);
    failure_ = new QLabel(failureBox_);
    failure_->setObjectName(QStringLiteral("oidcFailureText"));
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure_->setWordWrap(true);
    failure_->setStyleSheet(QStringLiteral("color: #B3261E; font-size: 13px;"));
    fh->addWidget(icon);
    fh->addWidget(failure_, 1);
    sv->addWidget(failureBox_);
    v->addWidget(statusArea_);

    // One query a second once started, which happens in beginQueryState(). The tick reads the
    // attempt number when it fires, so it asks for the attempt of that moment.
    pollTimer_.setInterval(1000);
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        runDetached(runAuthStatusQuery(authAttempt_), QStringLiteral("Failed to query account authentication "));
    });
    controller.currentOp().subscribe(this, [this](const QString &op) {
        // Another sign-in took over (or none runs): this one's answers no
        // longer count, so it stops asking at once rather than at its next tick.
        if (op != option_.name) pollTimer_.stop();
        refresh();
    });
    controller.cancelling.subscribe(this, [this](bool) { refresh(); });
    refresh();
}

OidcProviderEntry::~OidcProviderEntry() { pollTimer_.stop(); }

// The number rules out an earlier press of the same button, the name rules out another owner. It
// also proves the controller still exists, which callers rely on when they use controller_ next.
bool OidcProviderEntry::attemptCurrent(int attempt) const {
    return controller_ && attempt == authAttempt_ && controller_->currentOp().value() == option_.name;
}

// Polls and copy clicks holding the old number are ignored from here on. Clearing the URL matters
// as well, because handleStatus() takes a new one only while authUrl_ is empty.
void OidcProviderEntry::invalidateAuthAttempt() {
    ++authAttempt_;
    authUrl_.clear();
}

void OidcProviderEntry::resetState() {
    pollTimer_.stop();
    invalidateAuthAttempt();
    stateMessage_ = kWaitingAccountAuth;
    failureMessage_.clear();
    refresh();
}

QCoro::Task<void> OidcProviderEntry::press() {
    if (!controller_ || !controller_->canStart()) co_return;
    QPointer<OidcProviderEntry> self(this);
    // The reset raises the attempt number, so the number must be read after it. It also drops the
    // old URL and failure before the start makes this provider the owner.
    resetState();
    const int attempt = authAttempt_;
    bool started = false;
    QString error;
    try {
        auto starting = controller_->start(option_.name);
        started = co_await starting;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // Failures are handled down here because co_await is not allowed inside a catch block.
    if (!error.isEmpty()) {
        auto failing = handleAuthFailure(attempt, error, QStringLiteral("start account authentication"));
        co_await failing;
        co_return;
    }
    // False means a newer start or close() took over, so this press leaves the shared state alone.
    if (!started) co_return;
    if (attemptCurrent(attempt)) beginQueryState(attempt);
}

void OidcProviderEntry::beginQueryState(int attempt) {
    pollTimer_.stop();
    // The first query goes out at once instead of a second later. The timer repeats it, and also
    // covers the case where a query of an older attempt is still in flight and this one returns
    // without asking.
    runDetached(runAuthStatusQuery(attempt), QStringLiteral("Failed to query account authentication "));
    pollTimer_.start();
}

QCoro::Task<void> OidcProviderEntry::runAuthStatusQuery(int attempt) {
    // One query at a time: if an answer takes three seconds, the ticks in between do nothing.
    if (queryInFlight_) co_return;
    // This also ends a timer that was started after the first query had already settled the
    // sign-in, as the owner is then no longer this provider.
    if (!attemptCurrent(attempt)) {
        pollTimer_.stop();
        co_return;
    }
    QPointer<OidcProviderEntry> self(this);
    queryInFlight_ = true;
    QString error;
    try {
        auto asking = core_.mainAccountAuthResult();
        const QString answer = co_await asking;
        if (!self) co_return;
        if (attemptCurrent(attempt)) handleStatus(answer);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // The widget is checked again because handleStatus() may run the sign-in callback, which can
    // lead to its destruction. The flag is cleared for success and failure alike, or polling would
    // stay blocked.
    if (!self) co_return;
    queryInFlight_ = false;
    if (!error.isEmpty()) {
        auto failing = handleAuthFailure(attempt, error, QStringLiteral("query account authentication"));
        co_await failing;
    }
}

void OidcProviderEntry::handleStatus(const QString &text) {
    const std::optional<OidcAuthState> status = parseOidcAuthState(text);
    if (!status) return;
    QString state = status->stateMessage;
    const QString &failed = status->failureMessage;
    // Until a URL exists, the core's requesting text is shown as the waiting text, which is also
    // what resetState() sets, so the line does not change between the two.
    if (state == QLatin1String("Requesting account auth") && status->url.isEmpty()) state = kWaitingAccountAuth;
    if (status->authBody) {
        // An answer wins over a failure message in the same state. Polling, attempt and ownership
        // are settled before the callback, and nothing is touched after it, since the callback may
        // tear this widget down.
        pollTimer_.stop();
        invalidateAuthAttempt();
        if (controller_) controller_->currentOp().set(QString());
        refresh();
        if (onAuthBody_) onAuthBody_(*status->authBody);
        return;
    }
    // The first URL of an attempt is kept and later ones are ignored, so the browser is opened at
    // most once per attempt even though the state is polled each second.
    const QString newUrl = authUrl_.isEmpty() ? status->url : QString();
    if (state != stateMessage_ || failed != failureMessage_ || !newUrl.isEmpty()) {
        stateMessage_ = state;
        failureMessage_ = failed;
        if (!newUrl.isEmpty()) authUrl_ = newUrl;
        if (!failed.isEmpty()) {
            // Must follow the assignment of authUrl_, so that a URL arriving together with a
            // failure is cleared again. Releasing the owner leaves the failure text visible,
            // because refresh() drops it only when another operation takes over.
            invalidateAuthAttempt();
            if (controller_) controller_->currentOp().set(QString());
            pollTimer_.stop();
        }
        refresh();
    }
    // By now the fallback link has been refreshed with this URL, so the user can still copy it if
    // the browser cannot be opened.
    if (!newUrl.isEmpty() && failed.isEmpty() && !status->urlLaunched) launchAuthUrl(newUrl);
}

void OidcProviderEntry::launchAuthUrl(const QString &text) {
    // Only a web page: the address comes from the server.
    const QUrl url(text, QUrl::StrictMode);
    if (!isWebUrl(url) || !services_.openUrl) {
        qDebug().noquote() << QStringLiteral("Failed to open OIDC authentication URL");
        return;
    }
    try {
        services_.openUrl(url);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to open OIDC authentication URL (") +
                                  QString::fromUtf8(typeid(e).name()) + QStringLiteral(")");
    }
}

void OidcProviderEntry::copyUrl(int attempt, const QString &url) {
    // The click carries the attempt and URL from the refresh that created it. If either has
    // changed since, the click is dropped and the clipboard keeps its content.
    if (!attemptCurrent(attempt) || url.isEmpty() || url != authUrl_) return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qDebug().noquote() << QStringLiteral("Failed to copy OIDC authentication URL (no clipboard)");
        showToast(window(), services_, services_.tr(QStringLiteral("Failed")));
        return;
    }
    clipboard->setText(url);
    showToast(window(), services_, services_.tr(QStringLiteral("Copied")));
}

QCoro::Task<void> OidcProviderEntry::handleAuthFailure(int attempt, QString error, QString action) {
    qDebug().noquote() << QStringLiteral("Failed to ") + action + QStringLiteral(" ") + error;
    // A failure of an outdated attempt is logged but must not disturb the sign-in that replaced
    // it.
    if (!attemptCurrent(attempt)) co_return;
    QPointer<OidcProviderEntry> self(this);
    pollTimer_.stop();
    // Shown before the cancel is awaited, so the user sees the failure at once. The provider still
    // owns the sign-in at this point, which cancelCurrent() requires.
    failureMessage_ = QStringLiteral("Failed");
    refresh();
    bool cancelled = false;
    try {
        auto cancelling = controller_->cancelCurrent(option_.name);
        cancelled = co_await cancelling;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to cancel account authentication ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // Ownership is released only if the cancel still counted and no other sign-in took over during
    // the await; otherwise this would clear the new owner's name.
    if (cancelled && attemptCurrent(attempt)) {
        invalidateAuthAttempt();
        controller_->currentOp().set(QString());
        refresh();
    }
}

void OidcProviderEntry::refresh() {
    const QString op = controller_ ? controller_->currentOp().value() : QString();
    // A running password sign-in disables the button, but another provider's does not, so the user
    // can switch providers directly.
    button_->setEnabled(controller_ && op != kPasswordSignInOp && controller_->canStart());
    // If github failed and the owner is empty, its failure box stays. Once google becomes the
    // owner, the text is cleared and github's whole status area hides.
    if (!op.isEmpty() && op != option_.name) failureMessage_.clear();
    statusArea_->setVisible(!failureMessage_.isEmpty() || op == option_.name);
    const bool showStatus = !stateMessage_.isEmpty() && failureMessage_.isEmpty();
    status_->setVisible(showStatus);
    if (showStatus) {
        // The copy callback gets the values of this refresh, which lets copyUrl() recognise a
        // click that belongs to an earlier attempt. Without a URL it stays empty and the link has
        // no tooltip.
        const int attempt = authAttempt_;
        const QString url = authUrl_;
        QPointer<OidcProviderEntry> self(this);
        std::function<void()> copy;
        if (!url.isEmpty())
            copy = [self, attempt, url] {
                if (self) self->copyUrl(attempt, url);
            };
        status_->setState(services_.tr(stateMessage_), url, std::move(copy));
    }
    failureBox_->setVisible(!failureMessage_.isEmpty());
    failure_->setText(services_.tr(failureMessage_));
}

} // namespace velmora
