/*
 * Builds the General page as a column of cards, where a card method returns null if this build or
 * machine has no use for its card. Controls read their values when they are built, and changes run
 * as detached coroutines that store first and then rebuild the page or reload windows. What must
 * outlast a rebuild, such as the locked service button, the wallpaper answer and the pending
 * scroll, is held in page fields, not in widgets. Cards that depend on a slow answer are created
 * at once and filled or shown later, so the callbacks hold QPointers and test them after each
 * wait.
 */
#include "desktop/settings/general_settings_page.h"

#include "common/build_facts.h"
#include "common/option_helpers.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/accounts/login_dialogs.h"
#include "desktop/instance_services.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/mac_tarrow_update_tile.h"
#include "desktop/settings/option_check_box.h"
#include "desktop/settings/restore_defaults.h"
#include "desktop/settings/settings_controls.h"
#include "desktop/settings/settings_countdown_button.h"
#include "desktop/window_helpers.h"
#include "desktop/window_steps.h"
#include "generated_bridge/velmora_impl.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {
namespace {

const QString kRelayKey = QStringLiteral("relay-fallback-delay");
const QString kWebrtcKey = QStringLiteral("enable-webrtc");
const QString kMainToolbarKey = QStringLiteral("allow-monitor-switch-main-toolbar");
const QString kMinToolbarKey = QStringLiteral("allow-monitor-switch-min-toolbar");

void rebuildEveryWindow(AppInstance &app) { reloadAllWindows(app); }

// The radio rows mark the preference the theme object reports, so the rebuild has to wait until
// the change is done.
QCoro::Task<void> changeTheme(QPointer<GeneralSettingsPage> page, AppInstance &app, ThemeMode mode) {
    auto change = app.theme().changeDarkMode(mode);
    co_await change;
    if (page) page->rebuild();
}

QCoro::Task<void> changeLanguage(AppInstance &app, QString code) {
    // The app is used again after the first wait, and a plain reference cannot tell whether it
    // still exists; the guard can.
    QPointer<AppInstance> guard(&app);
    auto store = app.core().mainSetLocalOption(QStringLiteral("lang"), code);
    // The choice must be stored before any window reloads, or this window would be rebuilt with
    // the old language.
    co_await store;
    if (!guard) co_return;
    // The core tells every other window, and each rebuilds itself then.
    reloadCurrentWindow(app);
    auto tell = app.core().mainChangeLanguage(code);
    co_await tell;
}

// Off also turns the minimized-toolbar switch off: it has no button to add to.
QCoro::Task<void> afterMainToolbarSwitch(QPointer<GeneralSettingsPage> page, AppInstance &app, bool on) {
    // Off stores the dependent switch before anything is redrawn, so the reloaded windows find
    // both options off. The page and the app are tested apart: if only the page is gone, the
    // windows still have to reload.
    QPointer<AppInstance> guard(&app);
    if (!on) {
        auto off = mainSetLocalBoolOption(app, kMinToolbarKey, false);
        co_await off;
        if (!guard) co_return;
    }
    if (page) page->rebuild();
    reloadAllWindows(app);
}

// Signing up for notes needs an account: without one the sign-in comes
// first, and only a completed sign-in stores the choice.
QCoro::Task<void> setAskForNote(AppInstance &app, QString key, bool on) {
    QPointer<AppInstance> guard(&app);
    // Turning the option off needs no account, so the sign-in is asked for only when it is turned
    // on with no user name known.
    if (on && app.windowStores().userModel.userName().isEmpty()) {
        auto login = loginDialog(app);
        const std::optional<bool> signedIn = co_await login;
        // The result is optional: an empty one and false both end here with nothing stored, and
        // only true goes on to the write.
        if (!guard || signedIn != true) co_return;
    }
    auto write = mainSetLocalBoolOption(app, key, on);
    co_await write;
}

// Stores an explicit "N" for off, so a deliberate off differs from an option that was never set.
QCoro::Task<void> setTextureRender(AppInstance &app, QString key, bool on) {
    auto write = app.core().mainSetLocalOption(key, on ? QStringLiteral("Y") : QStringLiteral("N"));
    co_await write;
}

// Calls done only while the page exists, so the callback may use the page without a test of its
// own.
QCoro::Task<void> loadWallpaperSupport(QPointer<GeneralSettingsPage> page, AppInstance &app,
                                       std::function<void(bool)> done) {
    auto ask = app.core().mainSupportRemoveWallpaper();
    const bool supported = co_await ask;
    if (page) done(supported);
}

// Fills the card once the core has answered with a JSON array of [code, name] pairs:
// [["en","English"]] gives two entries, Default and English. An answer that does not parse leaves
// just the default entry.
QCoro::Task<void> loadLanguages(QPointer<SettingsCard> card, AppInstance &app) {
    auto ask = app.core().mainGetLangs();
    const QString json = co_await ask;
    // A rebuild during the wait destroys this card and starts a new load for its successor. There
    // is no further wait below, so one test is enough.
    if (!card) co_return;
    SettingsComboBox::Options o;
    o.keys.push_back(defaultOptionLang(app));
    o.values.push_back(uiServicesOf(app).tr(QStringLiteral("Default")));
    const QJsonArray langs = QJsonDocument::fromJson(json.toUtf8()).array();
    for (const auto &pair : langs) {
        const QJsonArray entry = pair.toArray();
        // keys and values are parallel lists, so an entry without both parts is skipped whole to
        // keep them in step.
        if (entry.size() < 2) continue;
        o.keys.push_back(entry.at(0).toString());
        o.values.push_back(entry.at(1).toString());
    }
    // A language the core no longer lists shows as the default entry.
    o.initialKey = app.core().mainGetLocalOption(QStringLiteral("lang"));
    o.enabled = !isOptionFixed(app, QStringLiteral("lang"));
    AppInstance *a = &app;
    // Captures the app and not the page, because changeLanguage() reloads the whole window the
    // page sits in.
    o.onChanged = [a](const QString &code) {
        runDetached(changeLanguage(*a, code), QStringLiteral("Failed to change the language: "));
    };
    auto *combo = new SettingsComboBox(std::move(o));
    combo->setObjectName(QStringLiteral("LanguageComboBox"));
    card->add(combo);
}

const QString kWaylandTokenKey = QStringLiteral("wayland-restore-token");

// The card shows only while the core keeps a screen-share choice.
QCoro::Task<void> loadWaylandToken(QPointer<SettingsCard> card, AppInstance &app, std::function<void()> fill) {
    auto ask = app.core().mainHandleWaylandScreencastRestoreToken(kWaylandTokenKey, QStringLiteral("get"));
    const QString token = co_await ask;
    // With no token, or with the card already gone, fill is not called and the card stays hidden
    // as waylandCard() made it.
    if (card && !token.isEmpty()) fill();
}

// The core answers with an error text, and an empty one means success. On success the rebuilt page
// asks for the token again, so the card goes away once the core has none.
QCoro::Task<void> clearWaylandToken(QPointer<GeneralSettingsPage> page, AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    auto clear = app.core().mainHandleWaylandScreencastRestoreToken(kWaylandTokenKey, QStringLiteral("clear"));
    const QString error = co_await clear;
    if (!guard) co_return;
    OverlayDialogManager &dialogs = globalDialogManager(app);
    // Closes the confirmation first; done after msgBox(), this would close the error message as
    // well.
    dialogs.dismissAll();
    if (!error.isEmpty()) {
        msgBox(QString(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), error, QString(), dialogs);
        co_return;
    }
    if (page) page->rebuild();
}

void addTip(QWidget *row, const UiServices &services, const char *tip) {
    row->setToolTip(services.tr(QString::fromLatin1(tip)));
}

} // namespace

// Allows 0 to 99 with at most one decimal and no leading zero: "7", "12", "2." and "2.5" pass,
// while "07", "100", ".5" and "2.55" give an empty text. "2." has to pass, or "2.5" could not be
// typed.
QString filterRelayFallbackDelay(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^([0-9]|[1-9][0-9])(\\.[0-9]?)?$"));
    return pattern.match(text).hasMatch() ? text : QString();
}

// Decides whether Apply may store the text. "2." is unfinished and "0" or "0.0" is no usable
// delay, so they are refused; an empty text is accepted and clears the stored value. It does not
// check for a number in general: "abc" would pass, so the field has to be filtered first.
bool relayFallbackDelayApplicable(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.endsWith(QLatin1Char('.'))) return false;
    bool number = false;
    const double value = trimmed.toDouble(&number);
    return !(number && value == 0);
}

GeneralSettingsPage::GeneralSettingsPage(AppInstance &app, QWidget *parent) : SettingsScrollPage(app, parent) {
    setObjectName(QStringLiteral("SettingsPage_general"));
}

void GeneralSettingsPage::build(QVBoxLayout *column) {
    const SettingsBuildFlags flags = SettingsBuildFlags::fromCore(app_.core());
    // The same tile is placed on the Display page when the build has no General tab.
    QWidget *restore = flags.outgoingOnly && !flags.disableSettings ? tarrowResetTile(app_) : nullptr;
    // The list order is the order on the page. Cards that do not apply are null and skipped.
    for (QWidget *card : {serviceCard(flags), updateCard(), restore, themeCard(), languageCard(), hardwareCodecCard(),
                          audioInputCard(flags), recordingCard(flags), waylandCard(), otherCard(flags)})
        if (card) column->addWidget(card);
}

QWidget *GeneralSettingsPage::updateCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("更新"));
    card->add(new MacTarrowUpdateTile(false, app_));
    return card;
}

QWidget *GeneralSettingsPage::serviceCard(const SettingsBuildFlags &flags) {
    if (flags.outgoingOnly) return nullptr;
    // The flag may not be registered, in which case the service counts as running and the button
    // offers Stop.
    auto *stopped = app_.registry().find<ServiceStoppedFlag>(ServiceStoppedFlag::tag());
    const bool isStopped = stopped && stopped->value();
    // A stopped service can always be started, even where stopping is hidden.
    if (!isStopped && app_.core().mainGetBuildinOption(QStringLiteral("hide-stop-service")) == QLatin1String("Y"))
        return nullptr;
    auto *card = new SettingsCard(services_, QStringLiteral("Service"));
    QPointer<GeneralSettingsPage> self(this);
    AppInstance *app = &app_;
    SettingsButtonOptions o;
    o.enabled = serviceButtonEnabled_;
    auto *button = settingsButton(
        services_, isStopped ? QStringLiteral("Start") : QStringLiteral("Stop"),
        [self, app, isStopped] {
            if (!self) return;
            // The flag is a page field, so the rebuild that follows draws the new button disabled
            // until the timer below enables it again.
            self->serviceButtonEnabled_ = false;
            self->rebuild();
            // The coroutine lambda captures nothing and gets its values as parameters. Parameters
            // are copied into the coroutine frame, while captures would live in the lambda object,
            // which is gone when the press handler returns.
            auto run = [](QPointer<GeneralSettingsPage> page, AppInstance &a, bool start) -> QCoro::Task<void> {
                auto started = startService(a, start);
                co_await started;
                // One press a second: the service needs the time to settle.
                QTimer::singleShot(1000, page, [page] {
                    if (!page) return;
                    page->serviceButtonEnabled_ = true;
                    page->rebuild();
                });
            };
            runDetached(run(self, *app, isStopped), QStringLiteral("Failed to start or stop the service: "));
        },
        o);
    card->add(button);
    if (stopped)
        stopped->subscribe(card, [self](bool) {
            if (self) self->rebuild();
        });
    return card;
}

QWidget *GeneralSettingsPage::themeCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("Theme"));
    const QString current = toShortString(app_.theme().getThemeModePreference());
    const bool fixed = isOptionFixed(app_, QStringLiteral("theme"));
    QPointer<GeneralSettingsPage> self(this);
    AppInstance *app = &app_;
    std::function<void(const QString &)> choose;
    // A fixed theme leaves choose empty, so the current row is marked but none can store another.
    if (!fixed)
        choose = [self, app](const QString &value) {
            // A value other than "dark" or "light" ends up as the system mode, which is how the
            // "system" row works.
            const ThemeMode mode = value == QLatin1String("dark")    ? ThemeMode::dark
                                   : value == QLatin1String("light") ? ThemeMode::light
                                                                     : ThemeMode::system;
            runDetached(changeTheme(self, *app, mode), QStringLiteral("Failed to change the theme: "));
        };
    const std::pair<const char *, const char *> rows[] = {
        {"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}};
    for (const auto &[value, label] : rows)
        card->add(
            new SettingsRadio(services_, QString::fromLatin1(value), current, QString::fromLatin1(label), choose));
    return card;
}

QWidget *GeneralSettingsPage::languageCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("Language"));
    // The card is returned empty, and the combo box is added when the core has listed its
    // languages.
    runDetached(loadLanguages(card, app_), QStringLiteral("Failed to load the languages: "));
    return card;
}

QWidget *GeneralSettingsPage::hardwareCodecCard() {
    // Support through either path is enough; the card is left out only when both are missing.
    if (!app_.core().mainHasHwcodec() && !app_.core().mainHasVram()) return nullptr;
    auto *card = new SettingsCard(services_, QStringLiteral("Hardware Codec"));
    AppInstance *app = &app_;
    OptionCheckBoxOptions o;
    o.update = [app](bool on) {
        // The check runs when the option is turned on; turning it off has nothing to look for.
        if (on) runDetached(app->core().mainCheckHwcodec(), QStringLiteral("Failed to check the hardware codecs: "));
    };
    card->add(new OptionCheckBox(app_, QStringLiteral("Enable hardware codec"), QStringLiteral("enable-hwcodec"), o));
    return card;
}

QWidget *GeneralSettingsPage::audioInputCard(const SettingsBuildFlags &flags) {
    // An outgoing-only build captures no sound for anyone.
    if (flags.outgoingOnly) return nullptr;
    auto *card = new SettingsCard(services_, QStringLiteral("Audio Input Device"));
    card->setObjectName(QStringLiteral("AudioInputCard"));
    // Hidden until the loaded signal below says whether there is anything to show, so no empty
    // card appears in the meantime.
    card->hide();
    QPointer<GeneralSettingsPage> self(this);
    AppInstance *app = &app_;
    const UiServices services = services_;
    // Builds the combo box from the device list, each device name being both key and label. The
    // Select callback is left unnamed because the box stores the choice itself and then rebuilds
    // the page.
    auto builder = [self, app, services](const QStringList &devices, const QString &current,
                                         AudioInput::Select) -> QWidget * {
        SettingsComboBox::Options o;
        for (const QString &d : devices) {
            o.keys.push_back(d);
            o.values.push_back(d);
        }
        o.initialKey = current;
        o.onChanged = [self, app, services](const QString &device) {
            // Takes the page, app and services as parameters for the same reason as the service
            // button's coroutine: captures would not last across the wait.
            auto store = [](QPointer<GeneralSettingsPage> page, AppInstance *a, UiServices s,
                            QString chosen) -> QCoro::Task<void> {
                co_await AudioInput::setDevice(a->core(), s, chosen, false, false);
                if (page) page->rebuild();
            };
            runDetached(store(self, app, services, device), QStringLiteral("Failed to store the audio input: "));
        };
        auto *combo = new SettingsComboBox(std::move(o));
        combo->setObjectName(QStringLiteral("AudioInputComboBox"));
        return combo;
    };
    auto *input = new AudioInput(app_.core(), services_, builder, false, false);
    QPointer<SettingsCard> where(card);
    connect(input, &AudioInput::loaded, card, [where](bool shown) {
        if (where) where->setVisible(shown);
    });
    card->add(input);
    return card;
}

QWidget *GeneralSettingsPage::recordingCard(const SettingsBuildFlags &flags) {
    auto *card = new SettingsCard(services_, QStringLiteral("Recording"));
    if (!flags.outgoingOnly)
        card->add(new OptionCheckBox(app_, QStringLiteral("Automatically record incoming sessions"),
                                     QStringLiteral("allow-auto-record-incoming")));
    if (!flags.incomingOnly) {
        // The outgoing switch is kept as a local option, whereas the incoming one above uses the
        // default server options.
        OptionCheckBoxOptions local;
        local.isServer = false;
        card->add(new OptionCheckBox(app_, QStringLiteral("Automatically record outgoing sessions"),
                                     QStringLiteral("allow-auto-record-outgoing"), local));
    }
    const QString dir = app_.core().mainVideoSaveDirectory(false);
    // The folder may have been deleted since it was chosen. Its path is then shown as plain text,
    // and the folder picker does not start there.
    const bool exists = !dir.isEmpty() && QDir(dir).exists();
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new QLabel(services_.tr(QStringLiteral("Directory")) + QStringLiteral(":"), row));
    auto *path = new QLabel(row);
    path->setObjectName(QStringLiteral("RecordingDirectory"));
    path->setWordWrap(true);
    if (exists) {
        // The path opens the folder in the file browser.
        path->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(QUrl::fromLocalFile(dir).toString(QUrl::FullyEncoded), dir.toHtmlEscaped()));
        connect(path, &QLabel::linkActivated, path, [services = services_](const QString &url) {
            if (services.openUrl) services.openUrl(QUrl(url));
        });
    } else {
        path->setText(dir);
    }
    line->addWidget(path, 1);
    QPointer<GeneralSettingsPage> self(this);
    AppInstance *app = &app_;
    SettingsButtonOptions o;
    o.enabled = !isOptionFixed(app_, QStringLiteral("video-save-directory"));
    line->addWidget(settingsButton(
        services_, QStringLiteral("Change"),
        [self, app, dir, exists] {
            const QString chosen = QFileDialog::getExistingDirectory(self, QString(), exists ? dir : QString());
            // An empty result means the picker was cancelled. The picker also runs its own event
            // loop, during which the page can be destroyed, so self is tested only after it
            // returns.
            if (chosen.isEmpty() || !self) return;
            auto store = [](QPointer<GeneralSettingsPage> page, AppInstance &a, QString folder) -> QCoro::Task<void> {
                auto write = a.core().mainSetLocalOption(QStringLiteral("video-save-directory"), folder);
                co_await write;
                if (page) page->rebuild();
            };
            runDetached(store(self, *app, chosen), QStringLiteral("Failed to store the recording folder: "));
        },
        o, row));
    card->add(row);
    return card;
}

QWidget *GeneralSettingsPage::waylandCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("Wayland"));
    card->setObjectName(QStringLiteral("WaylandCard"));
    card->hide();
    QPointer<GeneralSettingsPage> self(this);
    QPointer<SettingsCard> where(card);
    AppInstance *app = &app_;
    const UiServices services = services_;
    // Runs later, through loadWaylandToken(), which has already checked that the card exists. It
    // adds the button and only then shows the card.
    auto fill = [where, self, app, services] {
        SettingsButtonOptions o;
        o.tip = QStringLiteral("clear_Wayland_screen_selection_tip");
        // HexArgb writes the colour as #AARRGGBB; the plain name() would drop the alpha and make
        // the button opaque.
        const QColor error = withAlpha(app->theme().currentLook().details.error, 0.75);
        o.style = QStringLiteral("QPushButton{background:%1;color:white;border-radius:4px;padding:6px 12px;}")
                      .arg(error.name(QColor::HexArgb));
        where->add(settingsButton(
            services, QStringLiteral("Clear Wayland screen selection"),
            [self, app, services] {
                OverlayDialogManager &dialogs = globalDialogManager(*app);
                auto content = [services]() -> QWidget * {
                    auto *text = new QLabel(services.tr(QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
                    text->setWordWrap(true);
                    return text;
                };
                QPointer<OverlayDialogManager> manager(&dialogs);
                // The close callback passed in is ignored. Cancel closes through the manager, and
                // OK leaves the dialog open until clearWaylandToken() has the core's answer and
                // closes it.
                auto buttons = [services, self, app, manager](std::function<void()>) -> std::vector<QWidget *> {
                    auto *ok = dialogButton(services, QStringLiteral("OK"), [self, app] {
                        runDetached(clearWaylandToken(self, *app),
                                    QStringLiteral("Failed to clear the Wayland screen selection: "));
                    });
                    ok->setObjectName(QStringLiteral("WaylandClearOk"));
                    DialogButtonOptions outline;
                    outline.isOutline = true;
                    auto *cancel = dialogButton(
                        services, QStringLiteral("Cancel"),
                        [manager] {
                            if (manager) manager->dismissAll();
                        },
                        outline);
                    return {cancel, ok};
                };
                msgBoxCommon(dialogs, QStringLiteral("Confirmation"), content, buttons);
            },
            o));
        where->show();
    };
    runDetached(loadWaylandToken(where, app_, fill), QStringLiteral("Failed to read the Wayland screen selection: "));
    return card;
}

QWidget *GeneralSettingsPage::otherCard(const SettingsBuildFlags &flags) {
    auto *card = new SettingsCard(services_, QStringLiteral("Other"));
    QPointer<GeneralSettingsPage> self(this);
    AppInstance *app = &app_;
    // This helper and localRebuilding capture by reference and must not outlive this call.
    // Callbacks that are kept by the switches, such as reloadAll and rebuildPage, capture the app
    // or page pointer by value instead.
    auto addSwitch = [&](const char *label, const QString &key, OptionCheckBoxOptions o) {
        auto *box = new OptionCheckBox(app_, QString::fromLatin1(label), key, std::move(o));
        card->add(box);
        return box;
    };
    // Options for a switch stored locally and not as a server option.
    auto local = [] {
        OptionCheckBoxOptions o;
        o.isServer = false;
        return o;
    };
    auto localRebuilding = [&](std::function<void(bool)> then) {
        OptionCheckBoxOptions o = local();
        o.update = std::move(then);
        return o;
    };
    auto reloadAll = [app](bool) { rebuildEveryWindow(*app); };
    auto rebuildPage = [self](bool) {
        if (self) self->rebuild();
    };

    if (!flags.incomingOnly) {
        addSwitch("Confirm before closing multiple tabs", QStringLiteral("enable-confirm-closing-tabs"), local());
        addSwitch("allow-remote-toolbar-docking-any-edge", QStringLiteral("allow-multi-edge-toolbar-dock"),
                  localRebuilding(reloadAll));
    }
    if (!flags.outgoingOnly) {
        addSwitch("Adaptive bitrate", QStringLiteral("enable-abr"), {});
        // The answer has three states: unset asks the core below, true shows the switch, and false
        // shows nothing and asks no more. Being a page field, it is not asked for again after each
        // rebuild.
        if (removeWallpaperSupported_ == true) {
            OptionCheckBoxOptions o;
            o.update = rebuildPage;
            auto *box =
                addSwitch("Remove wallpaper during incoming sessions", QStringLiteral("allow-remove-wallpaper"), o);
            // The Test button goes with the option being on; rebuildPage, set as the switch's
            // update callback, adds or removes it after a change.
            if (mainGetBoolOptionSync(app_, QStringLiteral("allow-remove-wallpaper"))) {
                auto *test = new SettingsCountDownButton(services_, QStringLiteral("Test"), 5, [app] {
                    runDetached(app->core().mainTestWallpaper(5), QStringLiteral("Failed to test the wallpaper: "));
                });
                box->layout()->addWidget(test);
            }
        } else if (!removeWallpaperSupported_) {
            runDetached(loadWallpaperSupport(self, app_,
                                             [self](bool supported) {
                                                 // Stored before the rebuild, because the rebuilt
                                                 // card would otherwise find it unset and ask again.
                                                 // self needs no test, as loadWallpaperSupport()
                                                 // calls this only while the page exists.
                                                 self->removeWallpaperSupported_ = supported;
                                                 if (supported) self->rebuild();
                                             }),
                        QStringLiteral("Failed to ask about wallpaper removal: "));
        }
    }
    if (!flags.incomingOnly) {
        addSwitch("Open connection in new tab", QStringLiteral("enable-open-new-connections-in-tabs"), local());
        addTip(
            addSwitch("Reuse one connection for port forwarding", QStringLiteral("enable-port-forward-mux"), local()),
            services_, "port-forward-mux-tip");
        OptionCheckBoxOptions texture = local();
        // Reads what the core reports as in use instead of the raw option, while the setter still
        // writes the option itself.
        texture.optGetter = [app](const QString &) { return app->core().mainGetUseTextureRender(); };
        texture.optSetter = [app](QString key, bool on) { return setTextureRender(*app, std::move(key), on); };
        addTip(addSwitch("Use texture rendering", QStringLiteral("use-texture-render"), texture), services_,
               "texture_render_tip");
        addSwitch("Enable TCP hole punching", QStringLiteral("enable-tcp-punch"), local());
        addSwitch("Enable UDP hole punching", QStringLiteral("enable-udp-punch"), local());
        addSwitch("Enable IPv6 P2P connection", QStringLiteral("enable-ipv6-punch"), local());
        // The relay delay row below exists only while this is on, so a change has to rebuild the
        // page.
        addSwitch("Enable WebRTC P2P connection", kWebrtcKey, localRebuilding(rebuildPage));
        if (mainGetLocalBoolOptionSync(app_, kWebrtcKey)) card->add(relayFallbackRow(card));
        addTip(addSwitch("Sync clipboard between sessions", QStringLiteral("allow-sync-clipboard-between-sessions"),
                         local()),
               services_, "sync-clipboard-between-sessions-tip");
        addSwitch("keep-awake-during-outgoing-sessions-label", QStringLiteral("keep-awake-during-outgoing-sessions"),
                  local());
    }
    if (!flags.disableAccount) {
        OptionCheckBoxOptions note = local();
        // The setter may store nothing, namely when the user has no account and does not complete
        // the sign-in.
        note.optSetter = [app](QString key, bool on) { return setAskForNote(*app, std::move(key), on); };
        addSwitch("note-at-conn-end-tip", QStringLiteral("allow-ask-for-note"), note);
    }
    addSwitch("Show monitor switch button on the main toolbar", kMainToolbarKey, localRebuilding([self, app](bool on) {
                  if (!self) return;
                  // Set before the coroutine starts, because the rebuild inside it reads the flag.
                  // Turning the switch on reveals a row below it, and the flag makes the new page
                  // scroll there; turning it off clears the flag.
                  self->scrollToMinToolbar_ = on;
                  runDetached(afterMainToolbarSwitch(self, *app, on),
                              QStringLiteral("Failed to store the monitor switch: "));
              }));
    if (mainGetLocalBoolOptionSync(app_, kMainToolbarKey)) {
        auto *min = addSwitch("Show on the minimized toolbar", kMinToolbarKey, localRebuilding(reloadAll));
        min->setContentsMargins(30, 0, 0, 0);
        if (scrollToMinToolbar_) {
            // Cleared on first use, so later rebuilds for other reasons do not move the page.
            scrollToMinToolbar_ = false;
            QPointer<QWidget> target(min);
            // The new row has no final position while the card is still being built, so the scroll
            // waits for the event loop. A margin of half the viewport height, 300 for a height of
            // 600, brings the row near the middle.
            QTimer::singleShot(0, this, [self, target] {
                if (self && target) self->ensureWidgetVisible(target, 0, self->viewport()->height() / 2);
            });
        }
    }
    return card;
}

QWidget *GeneralSettingsPage::relayFallbackRow(SettingsCard *card) {
    const bool enabled = mainGetLocalBoolOptionSync(app_, kWebrtcKey) && !isOptionFixed(app_, kRelayKey);
    // Shared by refresh and the Apply handler, which both outlive this method; the handler's
    // update must be seen by refresh.
    auto saved = std::make_shared<QString>(app_.core().mainGetLocalOption(kRelayKey));
    auto *box = new QWidget(card);
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    auto *field = new QLineEdit(*saved, box);
    field->setObjectName(QStringLiteral("RelayFallbackDelayField"));
    field->setFixedWidth(95);
    field->setPlaceholderText(QStringLiteral("2.5"));
    line->addWidget(field);
    auto *apply = new QPushButton(services_.tr(QStringLiteral("Apply")), box);
    apply->setObjectName(QStringLiteral("RelayFallbackDelayApply"));
    line->addWidget(apply);
    // Apply is visible only while the text differs from the saved one. With "2.5" saved, "3" shows
    // it enabled, "3." and "0" show it disabled, and typing "2.5" again hides it.
    auto refresh = [field, apply, saved, enabled] {
        const QString text = field->text().trimmed();
        apply->setVisible(text != saved->trimmed());
        apply->setEnabled(enabled && relayFallbackDelayApplicable(text));
    };
    // textEdited is emitted for typing but not for setText(), so replacing a rejected text does
    // not come back here. A rejected text empties the field as a whole instead of losing its last
    // character.
    connect(field, &QLineEdit::textEdited, field, [field, refresh](const QString &text) {
        const QString kept = filterRelayFallbackDelay(text);
        if (kept != text) field->setText(kept);
        refresh();
    });
    AppInstance *app = &app_;
    connect(apply, &QPushButton::clicked, apply, [app, field, saved, refresh] {
        const QString text = field->text().trimmed();
        // The write is not waited for: the saved text is updated right away, so the refresh at the
        // end hides Apply. An empty text is stored as such.
        runDetached(app->core().mainSetLocalOption(kRelayKey, text),
                    QStringLiteral("Failed to store the relay fallback delay: "));
        if (field->text() != text) field->setText(text);
        *saved = text;
        refresh();
    });
    // Sets the first state; the field still equals the saved text, so Apply starts hidden.
    refresh();
    auto *row = new SubLabeledRow(services_, QStringLiteral("Relay fallback delay in seconds"), box, enabled);
    row->setObjectName(QStringLiteral("RelayFallbackDelayRow"));
    row->setToolTip(services_.tr(QStringLiteral("relay-fallback-delay-tip")));
    return row;
}

} // namespace velmora
