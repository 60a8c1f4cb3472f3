/*
 * Edits, checks, stores, imports and exports one server set: ID server, relay server, API server
 * and key. The dialog keeps its text controllers, error texts and busy flag in shared state, which
 * its fields, its import/export buttons and a running save use together. OK and Import both end in
 * setServerConfig, which runs every check before it writes the first option. Saves are coroutines
 * that may outlast the widgets that started them, so widgets are held through guarded pointers.
 * While the busy flag is set, OK and Import refuse to start another save.
 */
#include "desktop/settings/server_settings.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/toast.h"
#include "desktop/instance_services.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "models/user_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QClipboard>
#include <QDebug>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

// Drops one slash at most: "host/" becomes "host", "host//" becomes "host/", and an empty string
// stays empty.
QString withoutTrailingSlash(QString s) {
    if (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

// Plain http to another computer carries the sign-in in clear; to this
// computer it never leaves the machine.
bool plainHttpToOtherHost(const QString &api) {
    const QString t = api.trimmed();
    if (!t.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) return false;
    const QString host = QUrl(t).host();
    if (host.isEmpty()) return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

// One save at a time: a second start while one runs would interleave the
// option writes of both and could store a mixed server set.
struct BusyScope {
    // Shared ownership keeps the flag alive for a save that outlasts the dialog. It may be null,
    // and then nothing is tracked.
    std::shared_ptr<Rx<bool>> busy;
    explicit BusyScope(std::shared_ptr<Rx<bool>> b) : busy(std::move(b)) {
        if (busy) busy->set(true);
    }
    // Clearing in the destructor covers an early return and an exception alike; a flag left set
    // would block OK and Import for the rest of the dialog's life.
    ~BusyScope() {
        if (busy) busy->set(false);
    }
};

// Takes everything but app by value, because the coroutine goes on after importConfig has returned
// and its locals are gone; app must outlive the save. The window is a QPointer since it can be
// closed during the wait.
QCoro::Task<void> importSave(AppInstance &app, QPointer<QWidget> toastWindow,
                             std::optional<ServerControllers> controllers, ServerErrorTexts errors, ServerConfig config,
                             std::shared_ptr<Rx<bool>> busy) {
    // A QCoro task runs at once up to its first suspension, so the flag is already set when
    // importConfig returns and a quick second click is turned away.
    BusyScope scope(busy);
    const bool ok = co_await setServerConfig(app, std::move(controllers), errors, std::move(config));
    const UiServices services = uiServicesOf(app);
    showToast(toastWindow, services,
              services.tr(ok ? QStringLiteral("Import server configuration successfully")
                             : QStringLiteral("Invalid server configuration")));
}

// Keeps only the string-valued entries of a JSON object: {"key":"a","n":1} yields just "key".
// Malformed text gives an empty map instead of an error.
QMap<QString, QString> optionMap(const QString &json) {
    QMap<QString, QString> map;
    try {
        const nlohmann::json j = nlohmann::json::parse(json.toStdString());
        // Thrown to reach the handler below, so that valid JSON of the wrong shape, such as an
        // array, is logged and answered like a parse error.
        if (!j.is_object()) throw std::runtime_error("not a JSON object");
        for (auto it = j.begin(); it != j.end(); ++it)
            if (it->is_string())
                map.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
    } catch (const std::exception &e) {
        qDebug().noquote() << "Invalid server config: " + QString::fromUtf8(e.what());
        return {};
    }
    return map;
}

// The dialog's state for one opening.
struct ServerSettingsState {
    // Controllers and errors start out null; showServerSettingsWithValue must fill them before the
    // builder runs, as they are dereferenced without a test.
    ServerControllers controllers;
    ServerErrorTexts errors;
    std::shared_ptr<Rx<bool>> busy = std::make_shared<Rx<bool>>(false);
};

} // namespace

// Returns false at the first failed check, with its message in the matching error text and no
// option written yet. True means that all four options have been passed to the core. The error
// texts must not be null.
QCoro::Task<bool> setServerConfig(AppInstance &app, std::optional<ServerControllers> controllers,
                                  ServerErrorTexts errors, ServerConfig config) {
    config = ServerConfig(config.idServer, config.relayServer, config.apiServer, config.key);
    config.idServer = withoutTrailingSlash(config.idServer);
    config.relayServer = withoutTrailingSlash(config.relayServer);
    config.apiServer = withoutTrailingSlash(config.apiServer);
    // Happens before the checks, so an import that is then refused stays in the fields, next to
    // its error, for the user to correct.
    if (controllers) {
        (*controllers)[0]->setText(config.idServer);
        (*controllers)[1]->setText(config.relayServer);
        (*controllers)[2]->setText(config.apiServer);
        (*controllers)[3]->setText(config.key);
    }
    const UiServices services = uiServicesOf(app);
    VelmoraImpl &core = app.platformFFI().ffiBind();
    // The order matches the error texts: 0 is the ID server, 1 the relay server.
    const QString tested[] = {config.idServer, config.relayServer};
    for (int i = 0; i < 2; ++i) {
        // An empty server needs no test; setting an empty text removes an error left from an
        // earlier try.
        if (tested[i].isEmpty()) {
            errors[size_t(i)]->set(QString());
            continue;
        }
        // An empty answer means the server passed; anything else is a message to translate and
        // show. A failing ID server ends the save here, so the relay server is not tested in that
        // run.
        const QString answer = co_await core.mainTestIfValidServer(tested[i], true);
        const QString text = answer.isEmpty() ? QString() : services.tr(answer);
        errors[size_t(i)]->set(text);
        if (!text.isEmpty()) co_return false;
    }
    if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QLatin1String("http://")) &&
        !config.apiServer.startsWith(QLatin1String("https://"))) {
        errors[2]->set(services.tr(QStringLiteral("API Server")) + QStringLiteral(": ") +
                       services.tr(QStringLiteral("invalid_http")));
        co_return false;
    }
    errors[2]->set(QString());
    // Must be read before the writes below, which can change what the core answers; the old
    // address is needed for the sign-out.
    const QString oldApi = co_await core.mainGetApiServer();
    // Empty values are written as well, so that emptying a field replaces the stored value.
    co_await core.mainSetOption(QStringLiteral("custom-rendezvous-server"), config.idServer);
    co_await core.mainSetOption(QStringLiteral("relay-server"), config.relayServer);
    co_await core.mainSetOption(QStringLiteral("api-server"), config.apiServer);
    co_await core.mainSetOption(QStringLiteral("key"), config.key);
    const QString newApi = co_await core.mainGetApiServer();
    // The login belongs to the old API server, so a changed address ends it, and logOut is given
    // the old address because the core now answers with the new one. It runs detached, so the save
    // does not wait for that server to reply.
    UserModel &user = app.windowStores().userModel;
    if (!oldApi.isEmpty() && oldApi != newApi && user.isLogin())
        runDetached(user.logOut(oldApi), QStringLiteral("Failed to sign out of the old server: "));
    co_return true;
}

// Returns nothing when a save is running or the text is blank or cannot be decoded. A returned
// config only means that decoding worked: it may lack an ID server, and the save it starts may
// still fail later, which importSave reports by toast.
std::optional<ServerConfig> importConfig(AppInstance &app, QWidget *toastWindow,
                                         std::optional<ServerControllers> controllers, ServerErrorTexts errors,
                                         std::optional<QString> text, std::shared_ptr<Rx<bool>> busy) {
    if (busy && busy->value()) return std::nullopt;
    const UiServices services = uiServicesOf(app);
    const QString trimmed = text ? text->trimmed() : QString();
    if (trimmed.isEmpty()) {
        showToast(toastWindow, services, services.tr(QStringLiteral("Clipboard is empty")));
        return std::nullopt;
    }
    ServerConfig config;
    try {
        config = ServerConfig::decode(trimmed);
    } catch (const std::exception &) {
        showToast(toastWindow, services, services.tr(QStringLiteral("Invalid server configuration")));
        return std::nullopt;
    }
    // Without an ID server the config goes back to the caller, but neither the fields nor the
    // stored options are touched.
    if (config.idServer.isEmpty()) {
        showToast(toastWindow, services, services.tr(QStringLiteral("Invalid server configuration")));
        return config;
    }
    // config is copied here, not moved, because it is returned just below.
    runDetached(importSave(app, QPointer<QWidget>(toastWindow), std::move(controllers), std::move(errors), config,
                           std::move(busy)),
                QStringLiteral("Failed to import the server configuration: "));
    return config;
}

ServerConfigImportExportButtons::ServerConfigImportExportButtons(AppInstance &app, ServerControllers controllers,
                                                                 ServerErrorTexts errors,
                                                                 std::shared_ptr<Rx<bool>> busy, QWidget *parent)
    : QWidget(parent) {
    const UiServices services = uiServicesOf(app);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The click handlers run long after the constructor's reference parameter is gone, so they
    // keep a pointer; app must outlive these buttons.
    AppInstance *a = &app;
    auto *import = dialogButton(
        services, QStringLiteral("Import server config"),
        [this, a, controllers, errors, busy] {
            // window() is asked at click time, since the row gets its final parent only after
            // construction.
            importConfig(*a, window(), controllers, errors, QGuiApplication::clipboard()->text(), busy);
        },
        DialogButtonOptions{.isOutline = true});
    import->setObjectName(QStringLiteral("ImportServerConfigButton"));
    auto *exportButton = dialogButton(
        services, QStringLiteral("Export Server Config"),
        [this, services, controllers] {
            // Exports what the fields hold now, saved or not, and without any check.
            const ServerConfig config(controllers[0]->text(), controllers[1]->text(), controllers[2]->text(),
                                      controllers[3]->text());
            QGuiApplication::clipboard()->setText(config.encode());
            showToast(window(), services, services.tr(QStringLiteral("Export server configuration successfully")));
        },
        DialogButtonOptions{.isOutline = true});
    exportButton->setObjectName(QStringLiteral("ExportServerConfigButton"));
    row->addWidget(import);
    row->addWidget(exportButton);
}

QCoro::Task<void> showServerSettings(AppInstance &app, OverlayDialogManager &dialogManager,
                                     std::function<void()> refresh) {
    // The dialog manager may be destroyed while the options are being fetched; then no dialog
    // opens.
    QPointer<OverlayDialogManager> manager(&dialogManager);
    const QString json = co_await app.platformFFI().ffiBind().mainGetOptions();
    if (!manager) co_return;
    showServerSettingsWithValue(app, ServerConfig::fromOptions(optionMap(json)), *manager, std::move(refresh));
}

void showServerSettingsWithValue(AppInstance &app, const ServerConfig &config, OverlayDialogManager &dialogManager,
                                 std::function<void()> refresh) {
    auto state = std::make_shared<ServerSettingsState>();
    const QString initial[] = {config.idServer, config.relayServer, config.apiServer, config.key};
    // The order ID, relay, API, key is fixed: setServerConfig, the export and the OK handler all
    // pick controllers by these indexes.
    for (size_t i = 0; i < 4; ++i) state->controllers[i] = std::make_shared<TextController>(initial[i]);
    for (auto &e : state->errors) e = std::make_shared<Rx<QString>>();
    const UiServices services = dialogManager.services();
    AppInstance *a = &app;

    OverlayDialogManager::Builder<bool> builder = [state, services, a, refresh](std::function<void()>,
                                                                                OverlayDialogManager::Close<bool> close,
                                                                                QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *form = new QGridLayout;
        form->setColumnMinimumWidth(0, 120);
        form->setColumnStretch(1, 1);
        col->addLayout(form);
        const QString labels[] = {services.tr(QStringLiteral("ID Server")), services.tr(QStringLiteral("Relay Server")),
                                  services.tr(QStringLiteral("API Server")), QStringLiteral("Key")};
        const char *names[] = {"IdServerField", "RelayServerField", "ApiServerField", "KeyField"};
        std::array<DialogTextField *, 4> fields{};
        for (int i = 0; i < 4; ++i) {
            auto *label = new QLabel(labels[i], content);
            label->setFixedWidth(120);
            // The API field's warning line takes the row under it.
            const int row = i < 3 ? i : 4;
            form->addWidget(label, row, 0, Qt::AlignTop | Qt::AlignLeft);
            DialogTextField::Options o;
            o.controller = state->controllers[size_t(i)];
            o.keyboardType = KeyboardType::visiblePassword;
            // Shows the error that is already set; the subscription below brings later changes.
            // The key field has no error text.
            if (i < 3) o.errorText = state->errors[size_t(i)]->value();
            auto *field = new DialogTextField(o, content);
            field->setObjectName(QString::fromLatin1(names[i]));
            field->input()->setObjectName(QString::fromLatin1(names[i]) + QStringLiteral("Input"));
            form->addWidget(field, row, 1);
            fields[size_t(i)] = field;
            if (i < 3) {
                QPointer<DialogTextField> pf(field);
                state->errors[size_t(i)]->subscribe(field, [pf](const QString &t) {
                    if (pf) pf->setErrorText(t);
                });
            }
        }
        // Plain http to another computer is allowed but said out loud.
        auto *apiWarning = new QLabel(services.tr(QStringLiteral("api_plain_http_warning")), content);
        apiWarning->setObjectName(QStringLiteral("ApiPlainHttpWarning"));
        apiWarning->setWordWrap(true);
        apiWarning->setStyleSheet(QStringLiteral("color:#E0A100;"));
        form->addWidget(apiWarning, 3, 1);
        auto updateWarning = [apiWarning](const QString &api) { apiWarning->setVisible(plainHttpToOtherHost(api)); };
        // textChanged reports only later edits, so the initial address has to be checked by hand.
        updateWarning(state->controllers[2]->text());
        // With the label as context object, Qt drops the connection when the label dies, while the
        // controller can live on in the shared state.
        QObject::connect(state->controllers[2].get(), &TextController::textChanged, apiWarning, updateWarning);

        auto *progress = new QProgressBar(content);
        progress->setObjectName(QStringLiteral("ServerSettingsProgress"));
        // An empty range makes Qt show a moving busy bar, as the save has no measurable progress.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        progress->setVisible(state->busy->value());
        col->addWidget(progress);
        state->busy->subscribe(progress, [progress](const bool &b) { progress->setVisible(b); });

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->addWidget(CustomAlertDialog::titleLabel(services, QStringLiteral("ID/Relay Server")));
        titleRow->addStretch(1);
        // Gets the same busy flag as OK, so the two kinds of save shut each other out.
        titleRow->addWidget(new ServerConfigImportExportButtons(*a, state->controllers, state->errors, state->busy));

        QPointer<QWidget> toastHost(content);
        auto *cancel = dialogButton(
            services, QStringLiteral("Cancel"), [close] { close(std::nullopt); },
            DialogButtonOptions{.isOutline = true});
        cancel->setObjectName(QStringLiteral("ServerSettingsCancelButton"));
        auto *ok = dialogButton(services, QStringLiteral("OK"), [state, services, a, refresh, close, toastHost] {
            if (state->busy->value()) return;
            // The coroutine lambda captures nothing and takes its data as parameters, which are
            // copied into the coroutine frame. Captures would die with the lambda when the click
            // handler returns, while the save is still waiting.
            auto run = [](std::shared_ptr<ServerSettingsState> state, UiServices services, AppInstance *a,
                          std::function<void()> refresh, OverlayDialogManager::Close<bool> close,
                          QPointer<QWidget> toastHost) -> QCoro::Task<void> {
                // Read before the first wait, so edits made during the save are not part of it.
                const ServerConfig config(state->controllers[0]->text(), state->controllers[1]->text(),
                                          state->controllers[2]->text(), state->controllers[3]->text());
                bool ok = false;
                {
                    // The inner block clears the busy flag before the dialog closes and refresh
                    // runs.
                    BusyScope scope(state->busy);
                    // No controllers are passed, because the values come from the fields and
                    // writing them back could overwrite what is typed meanwhile.
                    ok = co_await setServerConfig(*a, std::nullopt, state->errors, config);
                }
                // Looked up before close, so the toast does not depend on the content outliving
                // the dialog.
                QWidget *window = toastHost ? toastHost->window() : nullptr;
                if (ok) {
                    close(true);
                    showToast(window, services, services.tr(QStringLiteral("Successful")));
                    if (refresh) refresh();
                } else {
                    // The dialog stays open here, with the failed check's message under its field.
                    showToast(window, services, services.tr(QStringLiteral("Failed")));
                }
            };
            runDetached(run(state, services, a, refresh, close, toastHost),
                        QStringLiteral("Failed to save the server settings: "));
        });
        ok->setObjectName(QStringLiteral("ServerSettingsOkButton"));

        QPointer<DialogTextField> idField(fields[0]);
        // A zero timer sets the focus once control is back in the event loop, after the dialog has
        // been put together; with content as context it is dropped if the dialog goes first.
        QTimer::singleShot(0, content, [idField] {
            if (idField) idField->input()->setFocus(Qt::OtherFocusReason);
        });

        CustomAlertDialog::Options options;
        options.title = title;
        options.content = content;
        options.actions = {cancel, ok};
        options.maxContentWidth = 500;
        return new CustomAlertDialog(options);
    };
    auto shown = dialogManager.show<bool>(std::move(builder));
    // The task is passed as a parameter so that the coroutine frame owns it until the dialog
    // closes. Its result is dropped, since the OK handler has already called refresh.
    runDetached(
        [](QCoro::Task<std::optional<bool>> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(shown)),
        QStringLiteral("server settings dialog: "));
}

} // namespace velmora
