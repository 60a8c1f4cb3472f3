/*
 * Builds the network page's card of link rows and switches, and runs the proxy dialog. The page is
 * drawn from the stored options plus locked_ and usingPublicServer_; unlocking, a stored switch or
 * a changed server answer leads to rebuild instead of patching single rows. The proxy takes its
 * own path: changeSocks5Proxy reads the stored record into a shared ProxyDialogState,
 * showProxyDialog binds widgets to it, and submitProxy tests the address, stores the three values
 * and closes the dialog. Work that resumes after an await checks a QPointer before using the page
 * or the app again.
 */
#include "desktop/settings/network_settings_page.h"

#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/small_views.h"
#include "common/widgets/svg_icon.h"
#include "desktop/instance_services.h"
#include "desktop/settings/security_settings_page.h"
#include "desktop/settings/server_settings.h"
#include "desktop/settings/settings_controls.h"
#include "desktop/widgets/info_mark.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace velmora {
namespace {

// Used only to ask whether the proxy is fixed; the values themselves are read and written through
// mainGetSocks and mainSetSocks.
const QString kProxyKey = QStringLiteral("proxy-url");

// The shapes are filled with currentColor, and NetworkRow hands svgPixmap the palette's highlight
// colour along with the icon.
const QByteArray kServerIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M4 3h16v7H4zm0 11h16v7H4zm3-9v3h2V5zm0 11v3h2v-3z"/></svg>)";
const QByteArray kProxyIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm-1 17.9A8 8 0 0 1 4 12l5 5v1a2 2 0 0 0 2 2zm6.9-2.5A2 2 0 0 0 16 16h-1v-3a1 1 0 0 0-1-1H8v-2h2a1 1 0 0 0 1-1V7h2a2 2 0 0 0 2-2v-.4a8 8 0 0 1 2.9 12.8z"/></svg>)";
const QByteArray kWebIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M3 5h18v14H3zm2 4v8h14V9zm1-3v2h2V6zm3 0v2h2V6z"/></svg>)";
const QByteArray kLockIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M6 10V8a6 6 0 1 1 12 0v2h1v12H5V10zm2 0h8V8a4 4 0 1 0-8 0z"/></svg>)";
const QByteArray kUdpIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M2 12l5-5v3h10V7l5 5-5 5v-3H7v3z"/></svg>)";

// One row of the card: the accent icon, the title, a help mark with the
// tooltip when given, and at the end the control (none: the row is a link).
class NetworkRow : public QWidget {
public:
    // A row is used in one of two ways: with onClick and no control it acts as a link and gets the
    // hand cursor, or with a control and an empty onClick it leaves input to the control. A given
    // control is reparented to the row, which then owns it.
    NetworkRow(const UiServices &services, const QByteArray &icon, const QString &title, const QString &tip,
               QWidget *control, std::function<void()> onClick, QWidget *parent = nullptr)
        : QWidget(parent), onClick_(std::move(onClick)) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        auto *mark = new QLabel(this);
        mark->setPixmap(svgPixmap(icon, palette().color(QPalette::Highlight), 20, devicePixelRatioF()));
        row->addWidget(mark);
        auto *label = new QLabel(services.tr(title), this);
        label->setObjectName(QStringLiteral("NetworkRowTitle"));
        row->addWidget(label);
        if (!tip.isEmpty()) {
            auto *help = new InfoMark(this);
            help->setToolTip(tip);
            row->addWidget(help);
        }
        row->addStretch(1);
        if (control) {
            control->setParent(this);
            row->addWidget(control);
        }
        if (onClick_) setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // Acts on release, and only inside the row, so dragging off before letting go cancels the
        // click. An empty onClick_ must be ruled out here, since calling an empty std::function
        // throws.
        if (event->button() == Qt::LeftButton && onClick_ && rect().contains(event->position().toPoint())) {
            // The local copy keeps the callable alive for the whole call, independent of the
            // member.
            auto click = onClick_;
            click();
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onClick_;
};

QFrame *divider() {
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("NetworkDivider"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:palette(midlight);border:none;"));
    return line;
}

QString joinedTips(const UiServices &services, const char *first, const char *second) {
    return services.tr(QString::fromLatin1(first)) + QStringLiteral("\n\n") + services.tr(QString::fromLatin1(second));
}

// Shared by the dialog's widgets and a running submitProxy. Shared ownership lets the coroutine
// finish and write to error and busy even if the dialog was closed while it was suspended.
struct ProxyDialogState {
    std::shared_ptr<TextController> address, user, password;
    std::shared_ptr<Rx<QString>> error = std::make_shared<Rx<QString>>();
    std::shared_ptr<Rx<bool>> busy = std::make_shared<Rx<bool>>(false);
};

// Tests a non-empty address, then stores all three values and closes the dialog with true. The
// parameters are held by value in the coroutine frame, so the state and the close callback outlast
// the button click that started it.
QCoro::Task<void> submitProxy(AppInstance *app, std::shared_ptr<ProxyDialogState> state,
                              OverlayDialogManager::Close<bool> close) {
    // A second submit while one is running is dropped, for example when OK is pressed again during
    // the address test.
    if (state->busy->value()) co_return;
    QPointer<AppInstance> guard(app);
    state->error->set(QString());
    state->busy->set(true);
    // Surrounding whitespace is removed from all three values. An address of only spaces therefore
    // becomes empty, skips the test and is stored as empty.
    const QString address = state->address->text().trimmed();
    const QString user = state->user->text().trimmed();
    const QString password = state->password->text().trimmed();
    VelmoraImpl &core = app->core();
    if (!address.isEmpty()) {
        auto test = core.mainTestIfValidServer(proxyServerToTest(address), false);
        const QString answer = co_await test;
        // The app may have gone during the test; core is a reference obtained from it, so nothing
        // below may run without this check.
        if (!guard) co_return;
        // A non-empty answer is an error text. It is shown translated under the address field,
        // nothing is stored, and clearing busy lets the user correct the address and submit again.
        if (!answer.isEmpty()) {
            state->error->set(uiServicesOf(*app).tr(answer));
            state->busy->set(false);
            co_return;
        }
    }
    auto store = core.mainSetSocks(address, user, password);
    co_await store;
    state->busy->set(false);
    close(true);
}

// Shows the dialog over a state already filled by the caller. With fixed set, the fields are
// disabled and there is no OK button, so the dialog can only be read and dismissed.
void showProxyDialog(AppInstance &app, std::shared_ptr<ProxyDialogState> state, bool fixed) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    const UiServices services = dialogs.services();
    AppInstance *a = &app;
    const int maxPassword = int(app.core().mainMaxEncryptLen());
    // The builder captures its values by copy because the manager receives it by move and the
    // locals here end with this function. The app is captured as a plain pointer.
    OverlayDialogManager::Builder<bool> builder =
        [state, services, a, fixed, maxPassword](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                 QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("ProxyDialogContent"));
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *form = new QGridLayout;
        form->setColumnMinimumWidth(0, 140);
        form->setColumnStretch(1, 1);
        col->addLayout(form);

        // Places a right-aligned caption in column 0 of the given row, with an optional extra
        // widget after it. The field for the same row goes into column 1.
        auto label = [&](const QString &text, int row, QWidget *extra = nullptr) {
            auto *box = new QWidget(content);
            auto *line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 8, 0);
            line->addStretch(1);
            line->addWidget(new QLabel(text, box));
            if (extra) line->addWidget(extra);
            box->setMinimumWidth(140);
            form->addWidget(box, row, 0, Qt::AlignTop);
        };
        auto *help = new InfoMark;
        help->setToolTip(services.tr(QStringLiteral("default_proxy_tip")));
        label(services.tr(QStringLiteral("Server")), 0, help);
        label(services.tr(QStringLiteral("Username")) + QStringLiteral(":"), 1);
        label(services.tr(QStringLiteral("Password")) + QStringLiteral(":"), 2);

        DialogTextField::Options ao;
        ao.controller = state->address;
        ao.errorText = state->error->value();
        auto *address = new DialogTextField(ao, content);
        address->setObjectName(QStringLiteral("ProxyAddressField"));
        form->addWidget(address, 0, 1);
        QPointer<DialogTextField> pa(address);
        // Later errors reach the field through this subscription, while errorText above only
        // supplies the value at build time. The QPointer turns a late notification into a no-op
        // once the field is gone.
        state->error->subscribe(address, [pa](const QString &t) {
            if (pa) pa->setErrorText(t);
        });
        DialogTextField::Options uo;
        uo.controller = state->user;
        auto *user = new DialogTextField(uo, content);
        user->setObjectName(QStringLiteral("ProxyUserField"));
        form->addWidget(user, 1, 1);
        DialogPasswordField::Options po;
        po.controller = state->password;
        po.autoFocus = false;
        po.title = QString();
        po.hintText = QString();
        auto *password = new DialogPasswordField(services, po, content);
        password->setObjectName(QStringLiteral("ProxyPasswordField"));
        password->field()->input()->setMaxLength(maxPassword);
        form->addWidget(password, 2, 1);
        for (QWidget *w :
             {static_cast<QWidget *>(address), static_cast<QWidget *>(user), static_cast<QWidget *>(password)})
            w->setEnabled(!fixed);

        auto *progress = new QProgressBar(content);
        progress->setObjectName(QStringLiteral("ProxyProgress"));
        // An equal minimum and maximum of 0 makes Qt draw a moving busy bar, as the length of the
        // address test is unknown.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        progress->setVisible(state->busy->value());
        col->addWidget(progress);
        state->busy->subscribe(progress, [progress](const bool &b) { progress->setVisible(b); });

        auto *cancel = dialogButton(
            services, QStringLiteral("Cancel"), [close] { close(std::nullopt); },
            DialogButtonOptions{.isOutline = true});
        cancel->setObjectName(QStringLiteral("ProxyCancelButton"));
        // Stays empty when the proxy is fixed, so onSubmit below receives an empty function as
        // well. Otherwise the OK button and onSubmit share the same action.
        std::function<void()> submit;
        std::vector<QWidget *> actions{cancel};
        if (!fixed) {
            submit = [a, state, close] {
                runDetached(submitProxy(a, state, close), QStringLiteral("Failed to store the proxy: "));
            };
            auto *ok = dialogButton(services, QStringLiteral("OK"), submit);
            ok->setObjectName(QStringLiteral("ProxyOkButton"));
            actions.push_back(ok);
        }
        // Focus is set on the next pass of the event loop, after this builder has returned its
        // widget. Having content as context drops the call if the dialog is destroyed first.
        QTimer::singleShot(0, content, [pa] {
            if (pa) pa->input()->setFocus(Qt::OtherFocusReason);
        });

        CustomAlertDialog::Options options;
        options.title = CustomAlertDialog::titleLabel(services, QStringLiteral("Socks5/Http(s) Proxy"));
        options.content = content;
        options.growsWithContent = true;
        options.actions = std::move(actions);
        options.maxContentWidth = 500;
        options.onSubmit = submit;
        options.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(options);
    };
    auto shown = dialogs.show<bool>(std::move(builder));
    // The task is passed as a parameter, not captured: parameters are moved into the coroutine
    // frame, whereas captures would die with the temporary lambda at the first suspension. The
    // dialog's result is discarded, because submitProxy has already stored the values.
    runDetached(
        [](QCoro::Task<std::optional<bool>> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(shown)),
        QStringLiteral("proxy dialog: "));
}

} // namespace

QString proxyServerToTest(const QString &address) {
    const qsizetype at = address.indexOf(QLatin1String("://"));
    return at < 0 ? address : address.mid(at + 3);
}

// Reads the stored proxy first and opens the dialog once the answer is there. The app reference
// may be used after the await only because guard has confirmed that the app still exists.
QCoro::Task<void> changeSocks5Proxy(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    auto read = app.core().mainGetSocks();
    const QStringList record = co_await read;
    if (!guard) co_return;
    auto state = std::make_shared<ProxyDialogState>();
    // The record is address, user and password in that order. With any other length the fields
    // start empty, which also keeps the indexing below in range.
    const bool complete = record.size() == 3;
    state->address = std::make_shared<TextController>(complete ? record[0] : QString());
    state->user = std::make_shared<TextController>(complete ? record[1] : QString());
    state->password = std::make_shared<TextController>(complete ? record[2] : QString());
    showProxyDialog(app, std::move(state), isOptionFixed(app, kProxyKey));
}

NetworkSettingsPage::NetworkSettingsPage(AppInstance &app, OverlayDialogManager &dialogManager, QWidget *parent)
    : SettingsScrollPage(app, parent), dialogManager_(dialogManager) {
    setObjectName(QStringLiteral("SettingsPage_network"));
    // Without a bound core there is nothing to ask, and build leaves the page empty under the same
    // condition. When bound, the page starts locked if mainIsInstalled says so.
    if (app_.platformFFI().isBound()) {
        locked_ = app_.core().mainIsInstalled();
        runDetached(askPublicServer(), QStringLiteral("Failed to ask for the public server: "));
    }
}

// Started from the constructor and finished later, so the page can be drawn before the answer
// arrives. It rebuilds only when the answer differs from the stored value, and only if the page
// still exists.
QCoro::Task<void> NetworkSettingsPage::askPublicServer() {
    QPointer<NetworkSettingsPage> self(this);
    auto ask = app_.core().mainIsUsingPublicServer();
    const bool publicServer = co_await ask;
    if (!self || self->usingPublicServer_ == publicServer) co_return;
    self->usingPublicServer_ = publicServer;
    self->rebuild();
}

// Adds the lock card when there is one, then a single card with the rows that are not hidden. It
// may run many times for one page, so callbacks made here hold the page through self instead of a
// raw this.
void NetworkSettingsPage::build(QVBoxLayout *column) {
    if (!app_.platformFFI().isBound()) return;
    VelmoraImpl &core = app_.core();
    QPointer<NetworkSettingsPage> self(this);
    // A null result means no lock card is needed. Unlocking lasts as long as locked_ stays false
    // on this page object, and the rebuild redraws the rows as enabled.
    if (QWidget *lock = settingsLockCard(app_, locked_, QStringLiteral("Unlock Network Settings"), [self] {
            if (!self) return;
            self->locked_ = false;
            self->rebuild();
        }))
        column->addWidget(lock);

    auto hidden = [&core](const char *key) { return core.mainGetBuildinOption(QString::fromLatin1(key)) == "Y"; };
    const bool hideServer = hidden("hide-server-settings");
    const bool hideProxy = hidden("hide-proxy-settings");
    const bool hideWebsocket = hidden("hide-websocket-settings");
    // Returning here also drops the TLS and UDP rows, even when the server is not public. Past
    // this point at least one of the three rows exists.
    if (hideServer && hideProxy && hideWebsocket) return;

    auto *card = new SettingsCard(services_, QStringLiteral("Network"));
    AppInstance *app = &app_;
    OverlayDialogManager *dialogs = &dialogManager_;
    auto rebuildPage = [self] {
        if (self) self->rebuild();
    };
    auto rowEnabled = !locked_;
    // A switch over a global option; a change stores it and builds the page anew.
    auto optionSwitch = [&](const QString &key, bool on, std::function<QCoro::Task<void>(bool)> store) {
        auto *box = new QCheckBox;
        box->setObjectName(key + QStringLiteral("-switch"));
        box->setChecked(on);
        // A switch can be disabled for two separate reasons: the page is locked, or its own option
        // is fixed. The second still applies after unlocking.
        box->setEnabled(rowEnabled && !isOptionFixed(app_, key));
        // The clicked signal comes from user action and not from setChecked, so drawing the stored
        // value never writes it back.
        QObject::connect(box, &QCheckBox::clicked, box, [store, rebuildPage](bool checked) {
            // This inner lambda captures nothing and receives copies, which live in the coroutine
            // frame. The rebuild can therefore replace the box and its connection while the
            // coroutine is still finishing. It runs after the store has completed, so the switch
            // is redrawn from the stored value.
            runDetached(
                [](std::function<QCoro::Task<void>(bool)> store, bool checked,
                   std::function<void()> rebuildPage) -> QCoro::Task<void> {
                    co_await store(checked);
                    rebuildPage();
                }(store, checked, rebuildPage),
                QStringLiteral("Failed to store a network option: "));
        });
        return box;
    };
    // Makes the store function for one key. The inner lambda owns its copy of the key, because it
    // is called long after build has returned.
    auto boolStore = [app](QString key) { return [app, key](bool on) { return mainSetBoolOption(*app, key, on); }; };

    if (!hideServer) {
        auto *row = new NetworkRow(services_, kServerIcon, QStringLiteral("ID/Relay Server"), {}, nullptr,
                                   [app, dialogs, rebuildPage] {
                                       runDetached(showServerSettings(*app, *dialogs, rebuildPage),
                                                   QStringLiteral("Failed to show the server settings: "));
                                   });
        row->setObjectName(QStringLiteral("ServerSettingsRow"));
        card->add(row);
    }
    if (!hideProxy) {
        if (!hideServer) card->add(divider());
        // No rebuild callback is passed, since this row shows nothing of the stored proxy and so
        // cannot become outdated.
        auto *row = new NetworkRow(services_, kProxyIcon, QStringLiteral("Socks5/Http(s) Proxy"), {}, nullptr, [app] {
            runDetached(changeSocks5Proxy(*app), QStringLiteral("Failed to show the proxy dialog: "));
        });
        row->setObjectName(QStringLiteral("ProxyRow"));
        card->add(row);
    }
    if (!hideWebsocket) {
        // A divider is needed only if some row stands above. With the server row hidden and the
        // proxy row shown, the proxy row gets none and this one does; with both hidden, WebSocket
        // comes first without a line.
        if (!hideServer || !hideProxy) card->add(divider());
        const QString key = QStringLiteral("allow-websocket");
        auto *row = new NetworkRow(services_, kWebIcon, QStringLiteral("Use WebSocket"),
                                   joinedTips(services_, "websocket_tip", "server-oss-not-support-tip"),
                                   optionSwitch(key, mainGetBoolOptionSync(app_, key), boolStore(key)), {});
        row->setObjectName(QStringLiteral("WebSocketRow"));
        card->add(row);
    }
    // These rows depend on the answer from askPublicServer, which may arrive after the first
    // drawing and then adds or removes them by a rebuild. The divider needs no condition, because
    // the early return above guarantees an earlier row.
    if (usingPublicServer_ == false) {
        card->add(divider());
        const QString tls = QStringLiteral("allow-insecure-tls-fallback");
        auto *tlsRow = new NetworkRow(services_, kLockIcon, QStringLiteral("Allow insecure TLS fallback"),
                                      services_.tr(QStringLiteral("allow-insecure-tls-fallback-tip")),
                                      optionSwitch(tls, mainGetBoolOptionSync(app_, tls), boolStore(tls)), {});
        tlsRow->setObjectName(QStringLiteral("InsecureTlsRow"));
        card->add(tlsRow);
        // The UDP row is nested here, so it needs both a server that is not public and a client
        // that is not outgoing-only.
        if (!core.isOutgoingOnly()) {
            card->add(divider());
            const QString udp = QStringLiteral("disable-udp");
            // This option is written as an explicit "Y" or "N" and read back by comparing with
            // "Y", so an unset value shows as off.
            auto store = [app, udp](bool on) {
                return app->core().mainSetOption(udp, on ? QStringLiteral("Y") : QStringLiteral("N"));
            };
            auto *udpRow = new NetworkRow(services_, kUdpIcon, QStringLiteral("Disable UDP"),
                                          joinedTips(services_, "disable-udp-tip", "server-oss-not-support-tip"),
                                          optionSwitch(udp, core.mainGetOptionSync(udp) == "Y", store), {});
            udpRow->setObjectName(QStringLiteral("DisableUdpRow"));
            card->add(udpRow);
        }
    }
    // Locked, every row is drawn disabled and takes no input.
    card->setEnabled(!locked_);
    column->addWidget(preventMouseKeyBuilder(locked_, card));
}

} // namespace velmora
