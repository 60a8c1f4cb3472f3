/*
 * Builds the security page of the desktop settings as a column of cards for permissions, password,
 * two-factor login, ID and general security. The page starts locked on an installed app; the lock
 * card asks for the PIN or for system permission, then clears locked_ and rebuilds, since each
 * card reads that flag while it is being built. Controls take their state from the core or from
 * ServerModel at build time, so a change that adds or removes rows triggers a rebuild. The
 * password and ID cards are refilled on their own when ServerModel reports a change. Stores and
 * dialogs run as detached coroutines, so their callbacks hold QPointers to what may be gone by
 * then.
 */
#include "desktop/settings/security_settings_page.h"

#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/small_views.h"
#include "common/widgets/svg_icon.h"
#include "desktop/instance_services.h"
#include "desktop/settings/option_check_box.h"
#include "desktop/settings/password_dialog.h"
#include "desktop/settings/security_dialogs.h"
#include "desktop/settings/settings_controls.h"
#include "desktop/settings/trusted_devices.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {
namespace {

const QString kAccessMode = QStringLiteral("access-mode");
const QString kApproveMode = QStringLiteral("approve-mode");
// The values compared with the model's verification method and passed back to it when a radio is
// chosen. They have to match what the model returns exactly, or no radio shows as selected and the
// enabled rules below go wrong.
const QString kTemporary = QStringLiteral("use-temporary-password");
const QString kPermanent = QStringLiteral("use-permanent-password");
const QString kBoth = QStringLiteral("use-both-passwords");
// Left margin in pixels for controls that belong to the radio above them.
constexpr int kIndent = 30;

const QByteArray kShield =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z"/></svg>)";
const QByteArray kWarning =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2L1 21h22zM11 9h2v6h-2zm0 8h2v2h-2z"/></svg>)";

enum class AccessMode { custom, full, view };

// Only the exact texts "full" and "view" select a preset. An empty or unknown value counts as
// custom, so the permission boxes then follow their own options.
AccessMode accessModeOf(const QString &stored) {
    if (stored == QLatin1String("full")) return AccessMode::full;
    if (stored == QLatin1String("view")) return AccessMode::view;
    return AccessMode::custom;
}

// The permission boxes, in the order shown.
struct PermissionRow {
    const char *label;
    const char *key;
};
const PermissionRow kPermissions[] = {
    {"Enable keyboard/mouse", "enable-keyboard"},
    {"Enable clipboard", "enable-clipboard"},
    {"Enable file transfer", "enable-file-transfer"},
    {"Enable audio", "enable-audio"},
    {"Enable camera", "enable-camera"},
    {"Enable terminal", "enable-terminal"},
    {"Enable TCP tunneling", "enable-tunnel"},
    {"Enable remote restart", "enable-remote-restart"},
    {"Enable recording session", "enable-record-session"},
    {"Enable privacy mode", "enable-privacy-mode"},
    {"Enable remote configuration modification", "allow-remote-config-modification"},
};

// Takes over the child: it is reparented to the new box and goes away with it. The box itself has
// no parent until the caller adds it to a card.
QWidget *indented(QWidget *child) {
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(kIndent, 0, 0, 0);
    child->setParent(box);
    row->addWidget(child, 1);
    return box;
}

// Runs unlock once the user has proved the right to change settings. A stored PIN that is not
// disabled by policy is checked in a dialog, and the coroutine ends there because the dialog calls
// unlock itself on success. Otherwise the system is asked for superuser permission. When that is
// refused, nothing happens and the page stays locked.
QCoro::Task<void> askToUnlock(AppInstance &app, std::function<void()> unlock) {
    QPointer<AppInstance> guard(&app);
    const QString pin = app.core().mainGetUnlockPin();
    if (!pin.isEmpty() && !isUnlockPinDisabled(app)) {
        checkUnlockPinDialog(app, pin, std::move(unlock));
        co_return;
    }
    auto ask = callMainCheckSuperUserPermission(app);
    const bool granted = co_await ask;
    // The permission question can stay open for long, so the app is checked again after the wait
    // before the callback touches it.
    if (guard && granted) unlock();
}

// Key and value are taken by copy because the coroutine outlives the caller's strings. The
// callback runs only after the write has finished, so a rebuild started from it reads the new
// value. An empty callback is allowed.
QCoro::Task<void> storeThen(AppInstance &app, QString key, QString value, std::function<void()> then) {
    auto write = app.core().mainSetOption(key, value);
    co_await write;
    if (then) then();
}

// Writes the method first and rereads the password model afterwards, so the model takes in what
// was stored. The model can be destroyed during either wait, which is why the pointer is tested
// again before its second use.
QCoro::Task<void> storeMethod(QPointer<ServerModel> model, QString method) {
    if (!model) co_return;
    auto write = model->setVerificationMethod(method);
    co_await write;
    if (!model) co_return;
    auto reread = model->updatePasswordModel();
    co_await reread;
}

// Follows the same write, test and reread order as storeMethod, for the length of the one-time
// password.
QCoro::Task<void> storeLength(QPointer<ServerModel> model, QString length) {
    if (!model) co_return;
    auto write = model->setTemporaryPasswordLength(length);
    co_await write;
    if (!model) co_return;
    auto reread = model->updatePasswordModel();
    co_await reread;
}

} // namespace

// Returns the text unchanged when it is a whole number from 0 to 65535 without leading zeros, and
// an empty string otherwise. "21118" is kept; "70000" passes the pattern but exceeds the limit,
// and "08" fails the pattern, so both give an empty string. The pattern allows five digits at
// most, so toInt cannot overflow.
QString filterPortText(const QString &text) {
    static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,4})$"));
    if (!digits.match(text).hasMatch() || text.toInt() > 65535) return {};
    return text;
}

// Returns null when nothing is locked, so callers must test the result before adding it to a
// layout. The label is the untranslated key; it is translated here.
QWidget *settingsLockCard(AppInstance &app, bool locked, const QString &label, std::function<void()> unlock,
                          QWidget *parent) {
    if (!locked) return nullptr;
    const UiServices services = uiServicesOf(app);
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("SettingsLockCard"));
    card->setMaximumWidth(540);
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(0, 8, 0, 8);
    auto *button = new QPushButton(services.tr(label), card);
    button->setObjectName(QStringLiteral("SettingsUnlockButton"));
    button->setIcon(svgIcon(kShield, card->palette().color(QPalette::ButtonText)));
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    col->addWidget(button);
    AppInstance *a = &app;
    // The button is the context object, so the connection ends with it. The callback is copied for
    // each click, which lets the user try again after a refused or cancelled attempt.
    QObject::connect(button, &QPushButton::clicked, button, [a, unlock] {
        runDetached(askToUnlock(*a, unlock), QStringLiteral("Failed to unlock the settings: "));
    });
    return card;
}

SecuritySettingsPage::SecuritySettingsPage(AppInstance &app, OverlayDialogManager &dialogManager, QWidget *parent)
    : SettingsScrollPage(app, parent), dialogManager_(dialogManager) {
    setObjectName(QStringLiteral("SettingsPage_safety"));
    // The core may be used only once the bridge is bound, hence the test before the call. An app
    // that is not installed starts unlocked and shows no lock card. The flag is set here and not
    // in build, so a rebuild does not lock the page again.
    if (app_.platformFFI().isBound()) locked_ = app_.core().mainIsInstalled();
}

void SecuritySettingsPage::unlock() {
    locked_ = false;
    rebuild();
}

// Called again for each rebuild, so it must create everything from the current state and keep no
// widget from an earlier run. Without a bound bridge the page stays empty, because the cards read
// from the core at once.
void SecuritySettingsPage::build(QVBoxLayout *column) {
    if (!app_.platformFFI().isBound()) return;
    QPointer<SecuritySettingsPage> self(this);
    // The callback goes through a guarded pointer because the PIN dialog or permission question
    // may finish after the page has been closed.
    if (QWidget *lock = settingsLockCard(app_, locked_, QStringLiteral("Unlock Security Settings"), [self] {
            if (self) self->unlock();
        }))
        column->addWidget(lock);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("SecurityContent"));
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    col->addWidget(permissionsCard());
    col->addWidget(passwordCard());
    col->addWidget(twoFactorCard());
    if (!isChangeIdDisabled(app_)) col->addWidget(idCard());
    col->addWidget(securityCard());
    // The content is built even while locked, so the user can see the settings. The wrapper gets
    // the same flag that already disables the single controls.
    column->addWidget(preventMouseKeyBuilder(locked_, content));
}

// Shows the access mode and, below it, one box for each permission. The mode decides what the
// boxes display, so storing another mode rebuilds the page.
QWidget *SecuritySettingsPage::permissionsCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("Permissions"));
    VelmoraImpl &core = app_.core();
    const AccessMode mode = accessModeOf(core.mainGetOptionSync(kAccessMode));
    SettingsComboBox::Options o;
    o.keys = {defaultOptionAccessMode(app_), QStringLiteral("full"), QStringLiteral("view")};
    o.values = {services_.tr(QStringLiteral("Custom")), services_.tr(QStringLiteral("Full Access")),
                services_.tr(QStringLiteral("Screen Share"))};
    // Custom is represented by the empty key here, whatever unknown text was stored.
    o.initialKey = mode == AccessMode::full   ? QStringLiteral("full")
                   : mode == AccessMode::view ? QStringLiteral("view")
                                              : QString();
    o.enabled = !locked_ && !isOptionFixed(app_, kAccessMode);
    QPointer<SecuritySettingsPage> self(this);
    AppInstance *app = &app_;
    // The page is captured weakly and the app directly: the write is carried through even if the
    // page closes, and only the rebuild is skipped.
    o.onChanged = [app, self](const QString &key) {
        runDetached(storeThen(*app, kAccessMode, key,
                              [self] {
                                  if (self) self->rebuild();
                              }),
                    QStringLiteral("Failed to store the access mode: "));
    };
    auto *combo = new SettingsComboBox(std::move(o));
    combo->setObjectName(QStringLiteral("AccessModeComboBox"));
    card->add(combo);
    // The supported implementations arrive as a list in text form. "[]" means there are none, and
    // the privacy mode box is then left out.
    const bool privacyMode = core.mainSupportedPrivacyModeImpls() != QLatin1String("[]");
    for (const PermissionRow &row : kPermissions) {
        const QString key = QString::fromLatin1(row.key);
        if (key == QLatin1String("enable-privacy-mode") && !privacyMode) continue;
        OptionCheckBoxOptions opts;
        opts.enabled = !locked_;
        // A preset hands the box a fixed value in place of the one stored under its key. With
        // "view" stored, "enable-audio" gets false even if its own option is on; in custom mode no
        // value is set and the box uses the option.
        if (mode == AccessMode::full) opts.fakeValue = true;
        else if (mode == AccessMode::view) opts.fakeValue = false;
        card->add(new OptionCheckBox(app_, QString::fromLatin1(row.label), key, std::move(opts)));
    }
    return card;
}

// The holder stays in the page while its contents are replaced, so a model change redraws this
// card without rebuilding the others. With the holder as context object, the connection disappears
// when a page rebuild drops it, and refills do not pile up.
QWidget *SecuritySettingsPage::passwordCard() {
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("PasswordCardHolder"));
    fillPasswordCard(holder);
    QPointer<QWidget> h(holder);
    QPointer<SecuritySettingsPage> self(this);
    connect(&app_.globalFFI().serverModel(), &ServerModel::changed, holder, [self, h] {
        if (self && h) self->fillPasswordCard(h);
    });
    return holder;
}

// Fills the holder from the model's current state. It runs at first build, after each model change
// and after a postponed choice of the permanent password, so it must not rely on anything left
// from the previous fill.
void SecuritySettingsPage::fillPasswordCard(QWidget *holder) {
    QVBoxLayout *col = emptiedColumn(holder);
    ServerModel &model = app_.globalFFI().serverModel();
    QPointer<ServerModel> m(&model);
    auto *card = new SettingsCard(services_, QStringLiteral("Password"));
    col->addWidget(card);

    // A default of "password-click" marks a client where accepting both ways has a value of its
    // own. Elsewhere the third entry uses the empty key.
    const bool customClient = defaultOptionApproveMode(app_) == QLatin1String("password-click");
    const QString both = customClient ? QStringLiteral("password-click") : QString();
    SettingsComboBox::Options o;
    o.keys = {QStringLiteral("password"), QStringLiteral("click"), both};
    o.values = {services_.tr(QStringLiteral("Accept sessions via password")),
                services_.tr(QStringLiteral("Accept sessions via click")),
                services_.tr(QStringLiteral("Accept sessions via both"))};
    // A value outside the three keys falls back to the default. For example, when the default is
    // "password-click", an empty approve mode is not among the keys, so the third entry is
    // selected.
    const bool known = std::find(o.keys.begin(), o.keys.end(), model.approveMode) != o.keys.end();
    o.initialKey = known ? model.approveMode : defaultOptionApproveMode(app_);
    o.enabled = !locked_ && !isOptionFixed(app_, kApproveMode);
    o.onChanged = [m](const QString &key) {
        if (m) runDetached(m->setApproveMode(key), QStringLiteral("Failed to store the approve mode: "));
    };
    auto *approve = new SettingsComboBox(std::move(o));
    approve->setObjectName(QStringLiteral("ApproveModeComboBox"));
    card->add(approve);
    // With click only, no password is asked for, so the rest of the card is left out. The rows
    // return when a later model change refills the holder with another mode.
    if (model.approveMode == QLatin1String("click")) return;

    const QString method = model.verificationMethod();
    QPointer<SecuritySettingsPage> self(this);
    auto choose = [self](const QString &value) {
        if (self) self->chooseVerificationMethod(value);
    };
    // Adds one radio of the method group; the three share the model's method as their selected
    // value. While locked the radio gets an empty callback. The lambda captures by reference and
    // is used only within this function.
    auto methodRadio = [&](const QString &value, const QString &label) {
        auto *radio = new SettingsRadio(services_, value, method, label,
                                        locked_ ? std::function<void(const QString &)>() : choose);
        card->add(radio);
    };
    methodRadio(kTemporary, QStringLiteral("Use one-time password"));

    // The one-time rows depend on any method that uses such a password, and the permanent button
    // below on any that uses a permanent one. With kTemporary only the first group is enabled,
    // with kPermanent only the second, and with kBoth both are.
    const bool oneTimeEnabled = !locked_ && method != kPermanent;
    auto *lengths = new QWidget;
    auto *lengthRow = new QHBoxLayout(lengths);
    lengthRow->setContentsMargins(0, 0, 0, 0);
    // Stays empty when one-time passwords are not in use, which leaves the length radios without
    // an action.
    std::function<void(const QString &)> chooseLength;
    if (oneTimeEnabled)
        chooseLength = [m](const QString &length) {
            runDetached(storeLength(m, length), QStringLiteral("Failed to store the password length: "));
        };
    for (const char *length : {"6", "8", "10"})
        lengthRow->addWidget(new SettingsRadio(services_, QString::fromLatin1(length), model.temporaryPasswordLength(),
                                               QString::fromLatin1(length), chooseLength));
    auto *lengthLine =
        new SubLabeledRow(services_, QStringLiteral("One-time password length"), lengths, oneTimeEnabled);
    lengthLine->setObjectName(QStringLiteral("OneTimePasswordLengthRow"));
    card->add(lengthLine);

    OptionCheckBoxOptions numeric;
    numeric.enabled = oneTimeEnabled;
    // Reads the flag from the model and not from the option named by the key. It answers false
    // once the model is gone.
    numeric.optGetter = [m](const QString &) { return m && m->allowNumericOneTimePassword; };
    // The new value is ignored because the model offers only a switch from its present state. This
    // stays in step with the box as long as the box shows the model's flag, as the getter above
    // provides.
    numeric.optSetter = [m](QString, bool) -> QCoro::Task<void> {
        if (!m) co_return;
        auto flip = m->switchAllowNumericOneTimePassword();
        co_await flip;
    };
    card->add(indented(new OptionCheckBox(app_, QStringLiteral("Numeric one-time password"),
                                          QStringLiteral("allow-numeric-one-time-password"), std::move(numeric))));

    methodRadio(kPermanent, QStringLiteral("Use permanent password"));
    if (!isChangePermanentPasswordDisabled(app_)) {
        const bool enabled = !locked_ && method != kTemporary;
        OverlayDialogManager *dialogs = &dialogManager_;
        AppInstance *app = &app_;
        auto *button = settingsButton(services_, QStringLiteral("Set permanent password"),
                                      [dialogs, app] {
                                          runDetached(setPasswordDialog(*dialogs, app->core()),
                                                      QStringLiteral("Failed to show the password dialog: "));
                                      },
                                      {enabled, {}, {}});
        button->setObjectName(QStringLiteral("SetPermanentPasswordButton"));
        auto *line = new QWidget;
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(kIndent, 0, 0, 0);
        row->addWidget(button);
        row->addStretch(1);
        card->add(line);
    }
    methodRadio(kBoth, QStringLiteral("Use both passwords"));
}

// Stores the chosen method, except that the permanent method without a password first needs the
// password dialog. If changing the password is disabled, that dialog is no option and the method
// is stored directly.
void SecuritySettingsPage::chooseVerificationMethod(const QString &method) {
    QPointer<ServerModel> m(&app_.globalFFI().serverModel());
    VelmoraImpl &core = app_.core();
    // The core answers with text, so anything other than "true" counts as no password set.
    if (method == kPermanent && core.mainGetCommonSync(QStringLiteral("permanent-password-set")) != "true" &&
        !isChangePermanentPasswordDisabled(app_)) {
        // Only a password that was set makes the method usable; until then
        // the radios keep showing the model's method.
        runDetached(setPasswordDialog(dialogManager_, core,
                                      [m, method] {
                                          runDetached(storeMethod(m, method),
                                                      QStringLiteral("Failed to store the method: "));
                                      }),
                    QStringLiteral("Failed to show the password dialog: "));
        // The clicked radio may already show itself as selected while the model still has the old
        // method, so the card is filled again from the model. This waits for the next turn of the
        // event loop because the fill replaces the very radio whose callback is running. Both
        // pointers are tested then, since a rebuild may have come first.
        QPointer<QWidget> holder(findChild<QWidget *>(QStringLiteral("PasswordCardHolder")));
        QPointer<SecuritySettingsPage> self(this);
        QTimer::singleShot(0, this, [self, holder] {
            if (self && holder) self->fillPasswordCard(holder);
        });
        return;
    }
    runDetached(storeMethod(m, method), QStringLiteral("Failed to store the method: "));
}

// The rows build on each other: the bot and trusted devices appear only with valid two-factor
// login, and the manage button only with trusted devices enabled. Each change therefore ends in a
// page rebuild, which works out the visible rows anew.
QWidget *SecuritySettingsPage::twoFactorCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("2FA"));
    VelmoraImpl &core = app_.core();
    const bool twoFactor = core.mainHasValid2FaSync();
    QPointer<SecuritySettingsPage> self(this);
    auto rebuildPage = [self] {
        if (self) self->rebuild();
    };
    AppInstance *app = &app_;
    // Switching on opens the setup at once, while switching off asks for confirmation first. Both
    // lead to the same change2fa call, which is not told the direction.
    auto *twoFactorRow = new SettingsCheckRow(
        services_, QStringLiteral("enable-2fa-title"), twoFactor, !locked_, [app, rebuildPage](bool on) {
            auto change = [app, rebuildPage] {
                runDetached(change2fa(*app, rebuildPage), QStringLiteral("two-factor switch: "));
            };
            if (on) change();
            else
                CommonConfirmDialog(globalDialogManager(*app),
                                    uiServicesOf(*app).tr(QStringLiteral("cancel-2fa-confirm-tip")), change);
        });
    twoFactorRow->setObjectName(QStringLiteral("TwoFactorRow"));
    card->add(twoFactorRow);
    if (!twoFactor) return card;

    // Uses the same pattern as the two-factor row: only switching off asks a question first.
    auto *botRow = new SettingsCheckRow(
        services_, QStringLiteral("Telegram bot"), core.mainHasValidBotSync(), !locked_, [app, rebuildPage](bool on) {
            auto change = [app, rebuildPage] { changeBot(*app, rebuildPage); };
            if (on) change();
            else
                CommonConfirmDialog(globalDialogManager(*app),
                                    uiServicesOf(*app).tr(QStringLiteral("cancel-bot-confirm-tip")), change);
        });
    botRow->setObjectName(QStringLiteral("BotRow"));
    botRow->setToolTip(services_.tr(QStringLiteral("enable-bot-tip")));
    card->add(botRow);

    const QString trustedKey = QStringLiteral("enable-trusted-devices");
    OptionCheckBoxOptions trusted;
    trusted.enabled = !locked_;
    // The manage button depends on this option, so the new value itself is not needed; the rebuild
    // reads it from the store.
    trusted.update = [rebuildPage](bool) { rebuildPage(); };
    auto *trustedBox = new OptionCheckBox(app_, QStringLiteral("Enable trusted devices"), trustedKey, trusted);
    trustedBox->setToolTip(services_.tr(QStringLiteral("enable-trusted-devices-tip")));
    card->add(trustedBox);
    if (mainGetBoolOptionSync(app_, trustedKey)) {
        auto *manage =
            settingsButton(services_, QStringLiteral("Manage trusted devices"),
                           [app] { runDetached(manageTrustedDeviceDialog(*app), QStringLiteral("trusted devices: ")); },
                           {!locked_, {}, {}});
        manage->setObjectName(QStringLiteral("ManageTrustedDevicesButton"));
        card->add(manage);
    }
    return card;
}

// Uses a lasting holder like the password card, because the button depends on the server status,
// which can change while the page is open.
QWidget *SecuritySettingsPage::idCard() {
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("IdCardHolder"));
    fillIdCard(holder);
    QPointer<QWidget> h(holder);
    QPointer<SecuritySettingsPage> self(this);
    connect(&app_.globalFFI().serverModel(), &ServerModel::changed, holder, [self, h] {
        if (self && h) self->fillIdCard(h);
    });
    return holder;
}

void SecuritySettingsPage::fillIdCard(QWidget *holder) {
    QVBoxLayout *col = emptiedColumn(holder);
    auto *card = new SettingsCard(services_, QStringLiteral("ID"));
    AppInstance *app = &app_;
    // The ID can be changed only while the page is unlocked and the status number is above zero;
    // at zero or below the button is disabled. The refill on each model change keeps this current.
    const bool enabled = !locked_ && app_.globalFFI().serverModel().statusNum > 0;
    auto *change =
        settingsButton(services_, QStringLiteral("Change ID"), [app] { changeIdDialog(*app); }, {enabled, {}, {}});
    change->setObjectName(QStringLiteral("ChangeIdButton"));
    card->add(change);
    col->addWidget(card);
}

// Builds a number field with an Apply button for valueKey. The row is enabled only if the option
// switchKey is on, the page is unlocked and the value is not fixed. That is worked out once, so
// the box for switchKey has to rebuild the page when it changes. Callers use it for a port and for
// a timeout in minutes, and both are held to filterPortText's range.
QWidget *SecuritySettingsPage::textRow(const QString &label, const QString &switchKey, const QString &valueKey,
                                       const QString &hint) {
    const bool enabled = mainGetBoolOptionSync(app_, switchKey) && !locked_ && !isOptionFixed(app_, valueKey);
    auto *box = new QWidget;
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    auto *field = new QLineEdit(app_.core().mainGetOptionSync(valueKey), box);
    field->setObjectName(valueKey + QStringLiteral("-field"));
    field->setFixedWidth(95);
    field->setPlaceholderText(hint);
    line->addWidget(field);
    auto *apply = new QPushButton(services_.tr(QStringLiteral("Apply")), box);
    apply->setObjectName(valueKey + QStringLiteral("-apply"));
    apply->setEnabled(false);
    line->addWidget(apply);
    // Shared by the field, which sets it, and the button, which clears it. Apply is enabled only
    // for an edit not yet applied, and in a disabled row it stays off whatever the flag says.
    auto edited = std::make_shared<Rx<bool>>(false);
    edited->subscribe(apply, [apply, enabled](const bool &on) { apply->setEnabled(on && enabled); });
    // textEdited fires for typing only, so the setText call inside does not start the handler
    // again. Refused text clears the whole field: typing "a" after "123" leaves it empty. The edit
    // still counts, so an empty value can be applied.
    connect(field, &QLineEdit::textEdited, field, [field, edited](const QString &text) {
        const QString kept = filterPortText(text);
        if (kept != text) field->setText(kept);
        edited->set(true);
    });
    AppInstance *app = &app_;
    connect(apply, &QPushButton::clicked, apply, [app, field, edited, valueKey] {
        // The flag is cleared before the write starts, which disables the button at once and
        // prevents a second click from storing the same text again.
        edited->set(false);
        runDetached(app->core().mainSetOption(valueKey, field->text()), QStringLiteral("Failed to store an option: "));
    });
    auto *row = new SubLabeledRow(services_, label, box, enabled);
    row->setObjectName(valueKey + QStringLiteral("-row"));
    return row;
}

// Collects the general options. Where a row depends on an option, such as the port on direct
// access, that option's box gets rebuildPage as its update so the row appears or goes.
QWidget *SecuritySettingsPage::securityCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("Security"));
    QPointer<SecuritySettingsPage> self(this);
    auto rebuildPage = [self](bool) {
        if (self) self->rebuild();
    };
    // Adds a plain option box. An option without dependent rows passes no update, and reverse is
    // for labels that state the opposite of their key.
    auto option = [&](const char *label, const char *key, std::function<void(bool)> update = {}, bool reverse = false) {
        OptionCheckBoxOptions o;
        o.enabled = !locked_;
        o.reverse = reverse;
        o.update = std::move(update);
        card->add(new OptionCheckBox(app_, QString::fromLatin1(label), QString::fromLatin1(key), std::move(o)));
    };
    // The label says deny while the key says enable, so the box is reversed: ticked stands for the
    // option being off.
    option("Deny LAN discovery", "enable-lan-discovery", {}, true);
    option("Enable direct IP access", "direct-server", rebuildPage);
    if (mainGetBoolOptionSync(app_, QStringLiteral("direct-server")))
        card->add(textRow(QStringLiteral("Port"), QStringLiteral("direct-server"), QStringLiteral("direct-access-port"),
                          QStringLiteral("21118")));

    AppInstance *app = &app_;
    // Adds a row that opens a whitelist dialog instead of storing a value. The tick only tells
    // whether the list has entries, so the clicked state is ignored and isUsed is asked again
    // after the dialog reports an update.
    auto listRow = [&](const QString &label, const QString &tip, const QString &key, bool used,
                       void (*open)(AppInstance &, std::function<void()>), bool (*isUsed)(AppInstance &)) {
        auto *warning = new QLabel;
        warning->setPixmap(svgPixmap(kWarning, QColor(0xFFFFA000), 16, devicePixelRatioF()));
        // The row's callback needs the row, which does not exist until its constructor returns.
        // The shared pointer is therefore created empty, captured, and filled afterwards. The
        // QPointer inside turns null when the row is deleted, so a dialog that finishes late does
        // not touch it.
        auto row = std::make_shared<QPointer<SettingsCheckRow>>();
        auto *made = new SettingsCheckRow(
            services_, label, used, !locked_,
            [app, open, isUsed, row](bool) {
                open(*app, [app, isUsed, row] {
                    if (*row) (*row)->setChecked(isUsed(*app));
                });
            },
            warning);
        *row = made;
        made->setObjectName(key + QStringLiteral("-row"));
        made->setToolTip(services_.tr(tip));
        // A fixed list opens read-only; the box itself follows the fixed state.
        made->box()->setEnabled(!locked_ && !isOptionFixed(app_, key));
        card->add(made);
    };
    listRow(QStringLiteral("Use IP Whitelisting"), QStringLiteral("whitelist_tip"), QStringLiteral("whitelist"),
            whitelistNotEmpty(app_), changeWhiteList, whitelistNotEmpty);
    listRow(QStringLiteral("Use ID whitelisting"), QStringLiteral("id_whitelist_tip"), QStringLiteral("id-whitelist"),
            idWhitelistNotEmpty(app_), changeIdWhiteList, idWhitelistNotEmpty);

    option("auto_disconnect_option_tip", "allow-auto-disconnect", rebuildPage);
    if (mainGetBoolOptionSync(app_, QStringLiteral("allow-auto-disconnect")))
        card->add(textRow(QStringLiteral("Timeout in minutes"), QStringLiteral("allow-auto-disconnect"),
                          QStringLiteral("auto-disconnect-timeout"), QStringLiteral("10")));
    option("keep-awake-during-incoming-sessions-label", "keep-awake-during-incoming-sessions");
    // The next two rows make sense only for an installed app and are left out otherwise.
    const bool installed = app_.core().mainIsInstalled();
    if (installed) option("allow-only-conn-window-open-tip", "allow-only-conn-window-open");
    if (installed && !isUnlockPinDisabled(app_)) {
        // Uses the same late-filled pointer as the whitelist rows.
        auto row = std::make_shared<QPointer<SettingsCheckRow>>();
        // The PIN is read again at each click and after each update, never captured, so the dialog
        // starts from the current one and the tick follows what was really stored. An empty PIN
        // means none is set.
        auto *pinRow = new SettingsCheckRow(services_, QStringLiteral("Unlock with PIN"),
                                            !app_.core().mainGetUnlockPin().isEmpty(), !locked_, [app, row](bool) {
                                                changeUnlockPinDialog(*app, app->core().mainGetUnlockPin(), [app, row] {
                                                    if (*row)
                                                        (*row)->setChecked(!app->core().mainGetUnlockPin().isEmpty());
                                                });
                                            });
        *row = pinRow;
        pinRow->setObjectName(QStringLiteral("UnlockPinRow"));
        card->add(pinRow);
    }
    return card;
}

} // namespace velmora
