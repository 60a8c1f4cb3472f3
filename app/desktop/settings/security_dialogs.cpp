/*
 * Builds the dialogs that change or check the security settings of this machine and carries their
 * answers to the core. An entry point reads what it needs first, then hands showDialog a builder
 * that creates the widgets and their callbacks. State that callbacks share sits behind shared
 * pointers, and widgets used after an await are held by QPointer, because the dialog may close
 * before the core answers. A cancelled dialog closes with no value and an accepted one with true,
 * while refused input leaves it open with an error.
 */
#include "desktop/settings/security_dialogs.h"

#include "common/option_helpers.h"
#include "common/qr_image.h"
#include "common/ui_services.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/spinner.h"
#include "common/widgets/validation_rules.h"
#include "desktop/instance_services.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>
#include <vector>

namespace velmora {
namespace {

using Close = OverlayDialogManager::Close<bool>;
using Builder = OverlayDialogManager::Builder<bool>;

const QString kIpv4 = QStringLiteral(
    R"(^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)(\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$)");
// Either a form shortened with "::" or eight groups of one to four hex digits, then an optional
// prefix length from 1 to 128. ::1 and fe80::1/64 match; a form that ends in a dotted IPv4 address
// does not.
const QString kIpv6 = QStringLiteral(
    R"(^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*|((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$)");

VelmoraImpl &coreOf(AppInstance &app) { return app.platformFFI().ffiBind(); }

// Shows a dialog without waiting for its result.
void showDialog(OverlayDialogManager &dialogManager, Builder builder, const QString &what) {
    auto shown = dialogManager.show<bool>(std::move(builder));
    // The task moves into a parameter of the lambda, so the coroutine's own frame keeps it alive
    // until it has finished. The lambda has no captures that could be lost at the first
    // suspension.
    runDetached(
        [](QCoro::Task<std::optional<bool>> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(shown)), what);
}

QLabel *tipLabel(const UiServices &services, const QString &key, QWidget *parent, bool selectable = false) {
    auto *tip = new QLabel(parent);
    tip->setWordWrap(true);
    // Plain text keeps Qt from reading markup into a translation that holds characters such as
    // "<".
    tip->setTextFormat(Qt::PlainText);
    if (selectable) tip->setTextInteractionFlags(Qt::TextSelectableByMouse);
    liveText(services, tip, key);
    return tip;
}

QProgressBar *busyBar(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

QLabel *errorLabel(QWidget *parent) {
    auto *error = new QLabel(parent);
    error->setObjectName(QStringLiteral("dialogError"));
    error->setWordWrap(true);
    // The line can repeat what the user typed, so it is set as plain text and a typed tag appears
    // as it was written.
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet(QStringLiteral("color:#E04F5F;"));
    error->hide();
    return error;
}

void showError(QLabel *label, const QString &text) {
    label->setText(text);
    // An empty text hides the line, so the same call both shows and clears an error.
    label->setVisible(!text.isEmpty());
}

QPushButton *cancelButton(const UiServices &services, Close close) {
    // Closes with no value, which keeps a cancel apart from a dialog that was answered.
    auto *cancel = dialogButton(
        services, QStringLiteral("Cancel"), [close] { close(std::nullopt); }, DialogButtonOptions{.isOutline = true});
    cancel->setObjectName(QStringLiteral("CancelButton"));
    return cancel;
}

QWidget *dialogTitle(const UiServices &services, const QString &key) {
    return CustomAlertDialog::titleLabel(services, key);
}

// The frame of the dialogs with fields: Escape closes without an answer,
// and error lines under the fields make room for themselves.
CustomAlertDialog *fieldDialog(QWidget *title, QWidget *content, std::vector<QWidget *> actions,
                               std::function<void()> onSubmit, Close close) {
    CustomAlertDialog::Options options;
    options.title = title;
    options.content = content;
    options.growsWithContent = true;
    options.actions = std::move(actions);
    options.onSubmit = std::move(onSubmit);
    options.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(options);
}

// "n/max" at the end of a field, n the length of its trimmed text.
QLabel *lengthCounter(const std::shared_ptr<TextController> &controller, int max, QWidget *parent) {
    auto *counter = new QLabel(parent);
    counter->setObjectName(QStringLiteral("LengthCounter"));
    counter->setAlignment(Qt::AlignRight);
    // Counts UTF-16 units after trimming: " ab " with a maximum of 16 gives "2/16".
    auto show = [counter, max](const QString &text) {
        counter->setText(QStringLiteral("%1/%2").arg(text.trimmed().size()).arg(max));
    };
    // The signal reports only later changes, so the first count has to be set by hand.
    show(controller->text());
    // With the counter as context object, Qt drops the connection when the label is deleted, even
    // if the controller lives on.
    QObject::connect(controller.get(), &TextController::textChanged, counter, show);
    return counter;
}

void paintChip(QLabel *chip, bool met) {
    // Keeps the result as a property too, so it can be read without looking at the colours.
    chip->setProperty("met", met);
    chip->setStyleSheet(met ? QStringLiteral("color:#0A9471;background:#D0F7ED;border-radius:8px;padding:2px 8px;")
                            : QStringLiteral("color:#C6569D;background:#F7CDE8;border-radius:8px;padding:2px 8px;"));
}

// The order here is the order of the chips and of the names in the error text. changeIdDialog and
// brokenIdRules both take their rules from this function, so a rule added here applies to both.
std::vector<std::unique_ptr<ValidationRule>> idRules(const UiServices &services) {
    std::vector<std::unique_ptr<ValidationRule>> rules;
    rules.push_back(std::make_unique<RegexValidationRule>(services, QStringLiteral("starts with a letter"),
                                                          QRegularExpression(QStringLiteral("^[a-zA-Z]"))));
    rules.push_back(std::make_unique<LengthRangeValidationRule>(services, 6, 16));
    // The pattern also matches an empty text, so an empty ID is held back by the other two rules.
    // Without the Unicode option \w stands for ASCII letters, digits and the underscore.
    rules.push_back(std::make_unique<RegexValidationRule>(services, QStringLiteral("allowed characters"),
                                                          QRegularExpression(QStringLiteral("^[\\w-]*$"))));
    return rules;
}

QStringList splitWhitelist(const QString &trimmed) {
    // A run of separators counts as one: "a, b;c" gives a, b and c. A separator at either end
    // still leaves an empty part there, so "a," gives "a" and an empty entry.
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    return trimmed.split(separators);
}

// Looks at whole code points, so a character made of two UTF-16 units is judged once. The refused
// ranges are 0 to 31 and 127 to 159.
bool holdsControlCharacter(const QString &entry) {
    for (char32_t c : entry.toUcs4())
        if (c < 32 || (c >= 127 && c <= 159)) return true;
    return false;
}

// One of the two whitelist dialogs.
struct WhitelistKind {
    QString option;
    QString title;
    QStringList tips;
    QString refusal; // the message key before the refused entry
    // Answers either the text to store or, with stored unset, the first entry that was refused.
    // Callers must test stored before they use it.
    WhitelistReading (*read)(const QString &, const QString &);
};

// One save at a time: OK and Clear do nothing while it runs.
QCoro::Task<void> storeWhitelist(AppInstance *app, QString option, QString value, std::shared_ptr<bool> saving,
                                 std::function<void()> update, Close close) {
    co_await coreOf(*app).mainSetOption(option, value);
    *saving = false;
    // Runs after the awaited write, so a page that reads the option again in update finds the new
    // value.
    if (update) update();
    close(true);
}

QCoro::Task<void> openWhitelist(AppInstance &app, WhitelistKind kind, std::function<void()> update) {
    // The manager is looked up before the await and guarded by a QPointer, because its window may
    // close while the core reads the option.
    OverlayDialogManager *dialogManager = &globalDialogManager(app);
    QPointer<OverlayDialogManager> alive(dialogManager);
    // The builder copies its captures; a pointer keeps it from copying the app itself.
    AppInstance *a = &app;
    const QString emptyValue = defaultOptionWhitelist(app);
    const bool fixed = isOptionFixed(app, kind.option);
    const QString stored = co_await coreOf(app).mainGetOption(kind.option);
    if (!alive) co_return;
    const QString initial = stored == emptyValue ? QString() : stored.split(QLatin1Char(',')).join(QLatin1Char('\n'));
    const UiServices services = dialogManager->services();
    // One flag for both Clear and OK, so neither can start a write while the other's is running.
    auto saving = std::make_shared<bool>(false);

    Builder builder = [=](std::function<void()>, Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        for (const QString &tip : kind.tips) col->addWidget(tipLabel(services, tip, content));
        auto *field = new QPlainTextEdit(initial, content);
        field->setObjectName(QStringLiteral("WhitelistField"));
        field->setMinimumHeight(120);
        // Tab moves to the next control instead of entering a tab character into the list.
        field->setTabChangesFocus(true);
        // A fixed option can be looked at but not edited; below, the dialog then gets no button
        // besides Cancel.
        field->setEnabled(!fixed);
        col->addWidget(field);
        auto *error = errorLabel(content);
        col->addWidget(error);
        auto *progress = busyBar(content);
        col->addWidget(progress);
        // Waits for the event loop, so that the field is focused after the builder has returned
        // and the frame holds it. The timer is dropped if the field is deleted first.
        QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });

        const QString option = kind.option;
        // Sets the flag before the write starts and leaves it to storeWhitelist to clear it.
        auto store = [a, option, update, close, saving](const QString &value) {
            *saving = true;
            runDetached(storeWhitelist(a, option, value, saving, update, close),
                        QStringLiteral("Failed to store the whitelist: "));
        };
        std::vector<QWidget *> actions{cancelButton(services, close)};
        if (!fixed) {
            // Stores the core's empty value directly; whatever stands in the field is ignored and
            // not checked.
            auto *clear = dialogButton(
                services, QStringLiteral("Clear"),
                [store, emptyValue, saving] {
                    if (!*saving) store(emptyValue);
                },
                DialogButtonOptions{.isOutline = true});
            clear->setObjectName(QStringLiteral("WhitelistClearButton"));
            auto *ok = dialogButton(services, QStringLiteral("OK"), [=] {
                if (*saving) return;
                showError(error, QString());
                progress->show();
                const WhitelistReading reading = kind.read(field->toPlainText(), emptyValue);
                if (!reading.stored) {
                    showError(error, services.tr(kind.refusal) + QLatin1Char(' ') + reading.refused);
                    progress->hide();
                    return;
                }
                store(*reading.stored);
            });
            ok->setObjectName(QStringLiteral("WhitelistOkButton"));
            actions.push_back(clear);
            actions.push_back(ok);
        }
        // Without a submit action the frame cannot save by itself; the list is stored only through
        // its buttons.
        return fieldDialog(dialogTitle(services, kind.title), content, actions, {}, close);
    };
    showDialog(*dialogManager, std::move(builder), QStringLiteral("whitelist dialog: "));
}

// The dialog of a two-factor set-up for the set-up text of the core.
void showTwoFactorSetUp(AppInstance &app, const QString &setUp, std::function<void()> update) {
    OverlayDialogManager &dialogManager = globalDialogManager(app);
    const UiServices services = dialogManager.services();
    // Takes the characters after "secret=" up to the next "&": "secret=ABC&issuer=X" gives ABC.
    // Without a match the secret is empty and the line below the code stays blank.
    static const QRegularExpression secretPattern(QStringLiteral("secret=([^&]+)"));
    const QString secret = secretPattern.match(setUp).captured(1);
    AppInstance *a = &app;

    Builder builder = [=](std::function<void()>, Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(tipLabel(services, QStringLiteral("enable-2fa-desc"), content, true));

        auto *qr = new QLabel(content);
        qr->setObjectName(QStringLiteral("TwoFactorQrCode"));
        qr->setFixedSize(160, 160);
        // The picture encodes the whole set-up text, while the line beneath it offers only the
        // secret, to be copied by hand.
        qr->setPixmap(qrSquare(setUp, 160));
        col->addWidget(qr, 0, Qt::AlignHCenter);
        auto *secretLine = new QLabel(secret, content);
        secretLine->setObjectName(QStringLiteral("TwoFactorSecret"));
        secretLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
        secretLine->setAlignment(Qt::AlignHCenter);
        col->addWidget(secretLine);

        auto code = std::make_shared<TextController>();
        auto verifying = std::make_shared<bool>(false);
        // The field's options need setError before the field exists, so setError looks it up
        // through this holder, which is filled once the field is made. The QPointer inside turns
        // null when the dialog is gone.
        auto holder = std::make_shared<QPointer<Dialog2FaField>>();
        auto setError = [holder](const QString &text) {
            if (*holder) (*holder)->codeField()->field()->setErrorText(text);
        };
        auto verify = [a, code, verifying, setError, update, close, services] {
            // The field's ready callback and the OK button share this function; the flag drops the
            // second call while a code is being checked.
            if (*verifying) return;
            *verifying = true;
            // Captures nothing and takes everything as parameters. The coroutine's frame copies
            // the parameters, whereas captures would belong to a lambda object that is gone after
            // the first suspension.
            auto run = [](AppInstance *a, QString code, std::shared_ptr<bool> verifying,
                          std::function<void(const QString &)> setError, std::function<void()> update, Close close,
                          UiServices services) -> QCoro::Task<void> {
                const bool ok = co_await coreOf(*a).mainVerify2Fa(code);
                *verifying = false;
                if (ok) {
                    if (update) update();
                    close(true);
                    co_return;
                }
                // A wrong code leaves the dialog open, and the cleared flag allows another try.
                setError(services.tr(QStringLiteral("wrong-2fa-code")));
            };
            runDetached(run(a, code->text().trimmed(), verifying, setError, update, close, services),
                        QStringLiteral("Failed to verify the two-factor code: "));
        };
        Dialog2FaField::Options o;
        o.controller = code;
        o.title = textKey("Verification code");
        o.readyCallback = verify;
        // The first edit after a wrong code removes the message.
        o.onChanged = [setError] { setError(QString()); };
        auto *field = new Dialog2FaField(services, o, content);
        *holder = field;
        col->addWidget(field);

        auto *ok = dialogButton(services, QStringLiteral("OK"), verify);
        ok->setObjectName(QStringLiteral("TwoFactorOkButton"));
        auto enable = [ok, field] { ok->setEnabled(field->isReady()); };
        // Sets the button's first state by hand, since textChanged comes only with an edit.
        enable();
        QObject::connect(code.get(), &TextController::textChanged, ok, enable);

        return fieldDialog(dialogTitle(services, QStringLiteral("enable-2fa-title")), content,
                           {cancelButton(services, close), ok}, {}, close);
    };
    showDialog(dialogManager, std::move(builder), QStringLiteral("two-factor dialog: "));
}

} // namespace

// Trims like the dialog, so both judge the same text. An empty list means the ID passes: "1abc"
// fails the letter rule and, with 4 characters, the length rule, and both names come back in rule
// order.
QStringList brokenIdRules(AppInstance &app, const QString &text) {
    const UiServices services = uiServicesOf(app);
    QStringList broken;
    for (const auto &rule : idRules(services))
        if (!rule->validate(text.trimmed())) broken << rule->name();
    return broken;
}

WhitelistReading readIpWhitelist(const QString &typed, const QString &emptyValue) {
    static const QRegularExpression v4(kIpv4), v6(kIpv6);
    const QString trimmed = typed.trimmed();
    // An emptied field is valid input and stands for the core's value of an empty list.
    if (trimmed.isEmpty()) return {emptyValue, {}};
    const QStringList entries = splitWhitelist(trimmed);
    for (const QString &entry : entries)
        if (!v4.match(entry).hasMatch() && !v6.match(entry).hasMatch()) return {std::nullopt, entry};
    const QString joined = entries.join(QLatin1Char(','));
    return {joined.trimmed().isEmpty() ? emptyValue : joined, {}};
}

WhitelistReading readIdWhitelist(const QString &typed, const QString &emptyValue) {
    const QString trimmed = typed.trimmed();
    QStringList kept;
    if (!trimmed.isEmpty())
        for (const QString &entry : splitWhitelist(trimmed)) {
            // Drops the empty parts that separators at the ends leave behind: ",a," keeps just a.
            if (entry.isEmpty()) continue;
            // The only ground for refusing an ID; its length and its other characters are not
            // checked.
            if (holdsControlCharacter(entry)) return {std::nullopt, entry};
            kept << entry;
        }
    const QString joined = kept.join(QLatin1Char(','));
    // Input made of separators alone, such as ",;", keeps no entry and so counts as an empty list.
    return {joined.trimmed().isEmpty() ? emptyValue : joined, {}};
}

void changeIdDialog(AppInstance &app) {
    OverlayDialogManager &dialogManager = globalDialogManager(app);
    const UiServices services = dialogManager.services();
    AppInstance *a = &app;
    // A std::function must be copyable and a vector of unique_ptr is not, so the rules sit behind
    // a shared pointer that the builder and its callbacks can copy.
    auto rules = std::shared_ptr<std::vector<std::unique_ptr<ValidationRule>>>(
        new std::vector<std::unique_ptr<ValidationRule>>(idRules(services)));

    Builder builder = [=](std::function<void()>, Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(tipLabel(services, QStringLiteral("id_change_tip"), content));
        auto id = std::make_shared<TextController>();
        DialogTextField::Options o;
        o.title = textKey("Your new ID");
        o.words = services;
        o.controller = id;
        // Equals the upper bound of the length rule and the maximum on the counter; the three have
        // to change together.
        o.maxLength = 16;
        auto *field = new DialogTextField(o, content);
        field->setObjectName(QStringLiteral("NewIdField"));
        field->input()->setObjectName(QStringLiteral("NewIdInput"));
        col->addWidget(field);
        col->addWidget(lengthCounter(id, 16, content));
        auto *chips = new QHBoxLayout;
        std::vector<QLabel *> chipLabels;
        for (const auto &rule : *rules) {
            auto *chip = new QLabel(rule->name(), content);
            chip->setObjectName(QStringLiteral("RuleChip"));
            chips->addWidget(chip);
            chipLabels.push_back(chip);
        }
        chips->addStretch(1);
        col->addLayout(chips);
        auto *progress = busyBar(content);
        col->addWidget(progress);
        QPointer<DialogTextField> pf(field);
        // Pairs chips and rules by index, which holds because the loop above made one chip for
        // each rule in the same order.
        auto paintChips = [rules, chipLabels](const QString &text) {
            for (size_t i = 0; i < chipLabels.size(); ++i)
                paintChip(chipLabels[i], (*rules)[i]->validate(text.trimmed()));
        };
        // Paints the state of the empty field, before any edit has sent a signal.
        paintChips(QString());
        // An edit also clears the last error, which belonged to the text as it was when submitted.
        QObject::connect(id.get(), &TextController::textChanged, content, [pf, paintChips](const QString &text) {
            paintChips(text);
            if (pf) pf->setErrorText(QString());
        });
        QTimer::singleShot(0, field, [pf] {
            if (pf) pf->input()->setFocus(Qt::OtherFocusReason);
        });

        // While a change is polled a second OK is ignored: another change
        // would let the first poll read the second one's status.
        auto polling = std::make_shared<bool>(false);
        // The user can cancel during the polling, so the coroutine gets the bar and the field as
        // QPointers and tests them before use.
        QPointer<QProgressBar> bar(progress);
        auto submit = [=] {
            if (*polling) return;
            const QString newId = id->text().trimmed();
            QStringList broken;
            // Collects all the broken rules instead of stopping at the first, so the error names
            // everything to correct in one go.
            for (const auto &rule : *rules)
                if (!rule->validate(newId)) broken << rule->name();
            if (!broken.isEmpty()) {
                if (pf)
                    pf->setErrorText(services.tr(QStringLiteral("Prompt")) + QStringLiteral(":  ") +
                                     broken.join(QStringLiteral(", ")));
                return;
            }
            if (pf) pf->setErrorText(QString());
            progress->show();
            *polling = true;
            // The parameters carry all that the polling needs, because the submit closure can be
            // destroyed with its button while the coroutine sleeps.
            auto run = [](AppInstance *a, QString newId, std::shared_ptr<bool> polling, QPointer<DialogTextField> pf,
                          QPointer<QProgressBar> bar, Close close, UiServices services) -> QCoro::Task<void> {
                VelmoraImpl &core = coreOf(*a);
                // Started before the first status is read and not awaited: the outcome comes
                // through the status, not through this call.
                runDetached(core.mainChangeId(newId), QStringLiteral("Failed to change the ID: "));
                QString status = co_await core.mainGetAsyncStatus();
                // A single space means the change is still running. The answers " ", " " and ""
                // lead to two waits of 100 ms and then success, while any other text is a message
                // key that ends the loop and is shown.
                while (status == QLatin1String(" ")) {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                    status = co_await core.mainGetAsyncStatus();
                }
                *polling = false;
                if (status.isEmpty()) {
                    close(true);
                    co_return;
                }
                // On refusal the bar goes and the message appears under the field, with the typed
                // ID still there to correct.
                if (bar) bar->hide();
                if (pf)
                    pf->setErrorText(services.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") +
                                     services.tr(status));
            };
            runDetached(run(a, newId, polling, pf, bar, close, services), QStringLiteral("Failed to change the ID: "));
        };
        auto *ok = dialogButton(services, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("ChangeIdOkButton"));

        // submit serves both the OK button and the frame's own submit action, and the polling flag
        // covers both.
        return fieldDialog(dialogTitle(services, QStringLiteral("Change ID")), content,
                           {cancelButton(services, close), ok}, submit, close);
    };
    showDialog(dialogManager, std::move(builder), QStringLiteral("change ID dialog: "));
}

void changeWhiteList(AppInstance &app, std::function<void()> update) {
    WhitelistKind kind{QStringLiteral("whitelist"),
                       QStringLiteral("IP Whitelisting"),
                       {QStringLiteral("whitelist_sep"), QStringLiteral("whitelist_cidr_tip")},
                       QStringLiteral("Invalid IP"),
                       &readIpWhitelist};
    // The kind and the callback move into the coroutine's parameters and live there; the app is
    // passed by reference and must outlive the detached task.
    runDetached(openWhitelist(app, std::move(kind), std::move(update)), QStringLiteral("IP whitelist: "));
}

void changeIdWhiteList(AppInstance &app, std::function<void()> update) {
    // Same flow as the IP list with another option and reader. An entry such as 12* passes, since
    // the reader does not ask for a fixed form.
    WhitelistKind kind{QStringLiteral("id-whitelist"),
                       QStringLiteral("ID whitelisting"),
                       {QStringLiteral("whitelist_sep"), QStringLiteral("id_whitelist_wildcard_tip"),
                        QStringLiteral("id_whitelist_caveat_tip")},
                       QStringLiteral("Invalid ID"),
                       &readIdWhitelist};
    runDetached(openWhitelist(app, std::move(kind), std::move(update)), QStringLiteral("ID whitelist: "));
}

void changeUnlockPinDialog(AppInstance &app, const QString &pin, std::function<void()> update) {
    OverlayDialogManager &dialogManager = globalDialogManager(app);
    const UiServices services = dialogManager.services();
    // The core sets the limit, which both the fields and their counters use.
    const int maxLength = int(coreOf(app).mainMaxEncryptLen());
    AppInstance *a = &app;

    Builder builder = [=](std::function<void()>, Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        // Both fields start with the PIN passed in, so OK without an edit sends that PIN again,
        // and changing only one field is caught as a mismatch.
        auto first = std::make_shared<TextController>(pin);
        auto second = std::make_shared<TextController>(pin);
        // Captures by reference, which works because it is called only while the builder runs;
        // nothing stores it for later.
        auto hidden = [&](const QString &title, bool translated, std::shared_ptr<TextController> controller,
                          const QString &name) {
            DialogTextField::Options o;
            o.title = title;
            // Without words the title stays as it is, which is meant for "PIN"; the confirmation's
            // title gets the translations.
            if (translated) o.words = services;
            o.obscureText = true;
            o.controller = controller;
            o.maxLength = maxLength;
            auto *field = new DialogTextField(o, content);
            field->setObjectName(name);
            col->addWidget(field);
            col->addWidget(lengthCounter(controller, maxLength, content));
            return field;
        };
        QPointer<DialogTextField> pinField(hidden(QStringLiteral("PIN"), false, first, QStringLiteral("PinField")));
        QPointer<DialogTextField> confirmField(
            hidden(textKey("Confirmation"), true, second, QStringLiteral("PinConfirmationField")));
        QTimer::singleShot(0, content, [pinField] {
            if (pinField) pinField->input()->setFocus(Qt::OtherFocusReason);
        });
        auto submit = [=] {
            if (pinField) pinField->setErrorText(QString());
            if (confirmField) confirmField->setErrorText(QString());
            const QString p = first->text().trimmed();
            // Compares the trimmed texts, so blanks at the ends make no difference. Two empty
            // fields count as equal, and the empty text then goes to the core.
            if (p != second->text().trimmed()) {
                if (confirmField)
                    confirmField->setErrorText(services.tr(QStringLiteral("The confirmation is not identical.")));
                return;
            }
            // Answers directly rather than through a task, so no busy flag is needed. An empty
            // answer means accepted; any other text is a message key for the PIN field.
            const QString answer = coreOf(*a).mainSetUnlockPin(p);
            if (answer.isEmpty()) {
                if (update) update();
                close(true);
                return;
            }
            if (pinField) pinField->setErrorText(services.tr(answer));
        };
        auto *ok = dialogButton(services, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("PinOkButton"));
        return fieldDialog(dialogTitle(services, QStringLiteral("Set PIN")), content,
                           {cancelButton(services, close), ok}, submit, close);
    };
    showDialog(dialogManager, std::move(builder), QStringLiteral("PIN dialog: "));
}

void checkUnlockPinDialog(AppInstance &app, const QString &correctPin, std::function<void()> onSuccess) {
    OverlayDialogManager &dialogManager = globalDialogManager(app);
    const UiServices services = dialogManager.services();

    Builder builder = [=](std::function<void()>, Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto typed = std::make_shared<TextController>();
        DialogPasswordField::Options o;
        o.controller = typed;
        o.hintText = QString();
        o.title = textKey("PIN");
        auto *field = new DialogPasswordField(services, o, content);
        field->setObjectName(QStringLiteral("CheckPinField"));
        col->addWidget(field);
        QPointer<DialogPasswordField> pf(field);
        auto submit = [=] {
            // Only the typed text is trimmed. That suits a PIN set through changeUnlockPinDialog,
            // which trims before it stores.
            if (typed->text().trimmed() == correctPin) {
                if (onSuccess) onSuccess();
                close(true);
                return;
            }
            // A wrong PIN neither closes the dialog nor counts the attempt; the user can type
            // again.
            if (pf) pf->field()->setErrorText(services.tr(QStringLiteral("Wrong PIN")));
        };
        auto *ok = dialogButton(services, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("CheckPinOkButton"));
        // Has no title of its own; the label on the field says what is asked.
        return fieldDialog(nullptr, content, {cancelButton(services, close), ok}, submit, close);
    };
    showDialog(dialogManager, std::move(builder), QStringLiteral("PIN check: "));
}

// Works as a switch: with a valid set-up it turns the feature off without a dialog, otherwise it
// starts a new set-up.
QCoro::Task<void> change2fa(AppInstance &app, std::function<void()> update) {
    VelmoraImpl &core = coreOf(app);
    if (core.mainHasValid2FaSync()) {
        co_await core.mainSetOption(QStringLiteral("2fa"), QString());
        // Follows the completed option write, and update waits for both, so a page that refreshes
        // in update sees the finished state.
        co_await core.mainClearTrustedDevices();
        if (update) update();
        co_return;
    }
    const QString setUp = co_await core.mainGenerate2Fa();
    // Returns once the dialog has been requested; update runs later, and only if the core accepts
    // a code.
    showTwoFactorSetUp(app, setUp, std::move(update));
}

void changeBot(AppInstance &app, std::function<void()> update) {
    VelmoraImpl &core = coreOf(app);
    if (core.mainHasValidBotSync()) {
        // Passes the core and the callback as arguments to a lambda without captures, so both last
        // across the await.
        runDetached(
            [](VelmoraImpl *core, std::function<void()> update) -> QCoro::Task<void> {
                co_await core->mainSetOption(QStringLiteral("bot"), QString());
                if (update) update();
            }(&core, std::move(update)),
            QStringLiteral("Failed to switch the bot off: "));
        return;
    }
    OverlayDialogManager &dialogManager = globalDialogManager(app);
    const UiServices services = dialogManager.services();
    AppInstance *a = &app;

    Builder builder = [=](std::function<void()>, Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(tipLabel(services, QStringLiteral("enable-bot-desc"), content, true));
        auto token = std::make_shared<TextController>();
        DialogTextField::Options o;
        o.hintText = textKey("Token");
        o.words = services;
        o.controller = token;
        auto *field = new DialogTextField(o, content);
        field->setObjectName(QStringLiteral("BotTokenField"));
        col->addWidget(field);
        QPointer<DialogTextField> pf(field);
        QTimer::singleShot(0, field, [pf] {
            if (pf) pf->input()->setFocus(Qt::OtherFocusReason);
        });

        // OK and the spinner that stands in for it while the core checks.
        auto *okSlot = new QWidget;
        auto *slotRow = new QHBoxLayout(okSlot);
        slotRow->setContentsMargins(0, 0, 0, 0);
        auto *spinner = new Spinner(okSlot);
        spinner->setObjectName(QStringLiteral("BotSpinner"));
        spinner->hide();
        QPointer<QWidget> spin(spinner);
        // The OK handler must reach its own button, which exists only after dialogButton returns.
        // The handler copies this holder, and the button is put into it afterwards.
        auto okHolder = std::make_shared<QPointer<QPushButton>>();
        auto *ok = dialogButton(services, QStringLiteral("OK"), [=] {
            const QString t = token->text().trimmed();
            // The button's visibility serves as the busy flag: it is hidden while a token is being
            // checked, so a further call ends here. An empty token is ignored without a message.
            if (t.isEmpty() || !*okHolder || !(*okHolder)->isVisible()) return;
            if (pf) pf->setErrorText(QString());
            (*okHolder)->hide();
            if (spin) spin->show();
            auto run = [](AppInstance *a, QString t, QPointer<DialogTextField> pf,
                          std::shared_ptr<QPointer<QPushButton>> okHolder, QPointer<QWidget> spin,
                          std::function<void()> update, Close close, UiServices services) -> QCoro::Task<void> {
                const QString answer = co_await coreOf(*a).mainVerifyBot(t);
                // An empty answer means the token was accepted; any other text is a message key.
                if (answer.isEmpty()) {
                    if (update) update();
                    close(true);
                    co_return;
                }
                if (pf) pf->setErrorText(services.tr(answer));
                if (spin) spin->hide();
                // Brings OK back after a refusal, which also lifts the busy state so that another
                // token can be tried.
                if (*okHolder) (*okHolder)->show();
            };
            runDetached(run(a, t, pf, okHolder, spin, update, close, services),
                        QStringLiteral("Failed to check the bot token: "));
        });
        ok->setObjectName(QStringLiteral("BotOkButton"));
        *okHolder = ok;
        ok->setParent(okSlot);
        slotRow->addWidget(spinner);
        slotRow->addWidget(ok);

        return fieldDialog(dialogTitle(services, QStringLiteral("Telegram bot")), content,
                           {cancelButton(services, close), okSlot}, {}, close);
    };
    showDialog(dialogManager, std::move(builder), QStringLiteral("bot dialog: "));
}

void CommonConfirmDialog(OverlayDialogManager &dialogManager, const QString &content, std::function<void()> onOk) {
    const UiServices services = dialogManager.services();
    Builder builder = [=](std::function<void()>, Close close, QWidget *) -> QWidget * {
        auto *text = new QLabel(content);
        text->setObjectName(QStringLiteral("ConfirmText"));
        text->setWordWrap(true);
        // The caller's text is shown literally, without reading markup into it.
        text->setTextFormat(Qt::PlainText);
        QFont f = text->font();
        f.setPixelSize(15);
        text->setFont(f);
        // Closes first and calls onOk afterwards, so a dialog that onOk opens does not have to
        // share the screen with this one. The other dialogs here run their callback before they
        // close.
        auto submit = [close, onOk] {
            close(true);
            if (onOk) onOk();
        };
        auto *ok = dialogButton(services, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("ConfirmOkButton"));
        CustomAlertDialog::Options options;
        options.content = text;
        options.actions = {cancelButton(services, close), ok};
        options.onSubmit = submit;
        // Cancelling closes without a value and never reaches onOk.
        options.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(options);
    };
    showDialog(dialogManager, std::move(builder), QStringLiteral("confirmation: "));
}

} // namespace velmora
