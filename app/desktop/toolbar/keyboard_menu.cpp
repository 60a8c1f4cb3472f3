/*
 * Builds the rows of the keyboard menu from the session's permissions, view-only state, peer
 * platform and game mode. Rows that only need local state are made directly; the keyboard modes
 * wait for the core in a MenuSlot. Clicks start detached coroutines that write to the core first
 * and then bring the session's models into line, testing the weak session pointer after a wait. In
 * view-only state most input rows stay visible but lose their handlers.
 */
#include "desktop/toolbar/keyboard_menu.h"

#include "desktop/session/adjustment_dialogs.h"
#include "desktop/session/kb_layout_type_chooser.h"
#include "desktop/session_notices.h"
#include "desktop/toolbar/display_menu.h"
#include "desktop/toolbar/keyboard_recovery_action.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>

namespace velmora::toolbar {

namespace {

// Shared by the indented label and the "Show my cursor" box, so both line up under the entries
// above them.
constexpr int kIndent = 26;

VelmoraImpl &coreOf(FFI &ffi) { return ffi.instance().core(); }

// A label moved in under the entry above it.
QWidget *indented(const QString &text) {
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(kIndent, 0, 0, 0);
    row->setSpacing(0);
    // The cast result is used without a test, so menuText() has to return a QLabel here.
    auto *label = qobject_cast<QLabel *>(menuText(text));
    label->setParent(box);
    row->addWidget(label, 1);
    // A plain QWidget has no text of its own; the property makes the label's text readable from
    // the box.
    box->setProperty("text", text);
    return box;
}

// A session option flipped in the core and read back; the clicked value
// stands in when the core answers nothing.
QCoro::Task<bool> flipAndRead(QPointer<FFI> ffi, QString option, bool clicked) {
    // The core is told to flip the option, not to take the clicked value, so the two can disagree
    // if its state had moved since the menu was built. Reading it back settles that: a click for
    // true that the core answers with false yields false. The clicked value is also the result
    // when the session is gone.
    if (!ffi) co_return clicked;
    const QUuid sid = ffi->sessionId();
    auto flip = coreOf(*ffi).sessionToggleOption(sid, option);
    co_await flip;
    if (!ffi) co_return clicked;
    auto read = coreOf(*ffi).sessionGetToggleOption(sid, option);
    const std::optional<bool> now = co_await read;
    co_return now.value_or(clicked);
}

// The model takes the state read back from the core, not the click itself. The game is stopped
// before the first wait, so it does not go on sending input while the core is being asked.
QCoro::Task<void> applyViewOnly(QPointer<FFI> ffi, QString id, bool clicked) {
    // Watching only: the game gets no input any more.
    if (ffi) ffi->inputModel().gameMode().stop();
    auto viewOnly = flipAndRead(ffi, QStringLiteral("view-only"), clicked);
    const bool on = co_await viewOnly;
    if (!ffi) co_return;
    ffi->ffiModel().setViewOnly(id, on);
    // The cursor option is read again after the view-only flip, so that the model follows if the
    // core changed it along with view-only. Without an answer the model keeps the value it has.
    auto read = coreOf(*ffi).sessionGetToggleOption(ffi->sessionId(), QStringLiteral("show-my-cursor"));
    const std::optional<bool> cursor = co_await read;
    if (!ffi) co_return;
    ffi->ffiModel().setShowMyCursor(cursor.value_or(ffi->ffiModel().showMyCursor));
}

// The link works one way: showing the cursor also turns view-only on, but hiding it leaves
// view-only as it is.
QCoro::Task<void> applyShowMyCursor(QPointer<FFI> ffi, QString id, bool clicked) {
    auto cursor = flipAndRead(ffi, QStringLiteral("show-my-cursor"), clicked);
    const bool on = co_await cursor;
    if (!ffi) co_return;
    ffi->ffiModel().setShowMyCursor(on);
    // Showing the own cursor over the peer's screen means only watching it.
    if (!on || ffi->ffiModel().viewOnly) co_return;
    // Reached only while view-only is off. The call below flips the option, so running it with
    // view-only already on would turn it off.
    auto viewOnly = flipAndRead(ffi, QStringLiteral("view-only"), true);
    const bool viewing = co_await viewOnly;
    if (ffi) ffi->ffiModel().setViewOnly(id, viewing);
}

} // namespace

// Turns a JSON list of [key, label] pairs into the input sources to offer, in the order given.
// [["a","A"],["b","B"]] gives two pairs; an empty text, broken JSON or a list of fewer than two
// gives nullopt, which the menu takes as no group to show.
std::optional<QList<std::pair<QString, QString>>> parseInputSources(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    QList<std::pair<QString, QString>> out;
    // The shape checks throw so that they end in the same handler as a parse error: one log line
    // and nullopt. A single bad entry therefore rejects the whole list, and pairs already
    // collected are dropped.
    try {
        const auto list = parseJsonInput<nlohmann::json>(text.toStdString());
        if (!list.is_array()) throw std::invalid_argument("not a list");
        for (const auto &entry : list) {
            // Elements after the second are ignored, so a longer entry still counts as a pair.
            if (!entry.is_array() || entry.size() < 2 || !entry[0].is_string() || !entry[1].is_string())
                throw std::invalid_argument("an entry is no [key, label] pair");
            out.append({QString::fromStdString(entry[0].get<std::string>()),
                        QString::fromStdString(entry[1].get<std::string>())});
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") +
                                  QString::fromUtf8(e.what());
        return std::nullopt;
    }
    // With a single source there is nothing to choose between, so the group is left out.
    if (out.size() < 2) return std::nullopt;
    return out;
}

KeyboardMenu::KeyboardMenu(QString id, FFI &ffi, std::function<void()> recoverKeyboard, QWidget *parent)
    : IconSubmenuButton(
          &ffi, [this] { return children(); },
          IconSubmenuButtonOptions{QStringLiteral(":/assets/keyboard_mouse.svg"),
                                   {},
                                   32,
                                   std::nullopt,
                                   QStringLiteral("鍵盤"),
                                   entryText(ffi, QStringLiteral("Keyboard Settings"))},
          parent),
      id_(std::move(id)), ffi_(&ffi), recoverKeyboard_(std::move(recoverKeyboard)) {
    setObjectName(QStringLiteral("keyboardMenu"));
    // Run once by hand, since the signal connected below reports later changes only.
    followPermission();
    connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] { followPermission(); });
}

// The menu is wanted with the keyboard permission, or without it when a recovery callback was
// given, because the recovery row is then still of use. isHidden() is asked instead of
// isVisible(): inside a toolbar that is itself hidden the button is not visible, yet has not been
// hidden on its own account.
void KeyboardMenu::followPermission() {
    const bool wanted = ffi_ && (ffi_->ffiModel().keyboard() || recoverKeyboard_);
    if (!wanted) hide();
    // Shown without a parent it would become a window of its own.
    else if (parentWidget() && isHidden()) show();
}

QList<QWidget *> KeyboardMenu::children() {
    QList<QWidget *> out;
    if (!ffi_) return out;
    FFI &ffi = *ffi_;
    FfiModel &m = ffi.ffiModel();
    if (recoverKeyboard_) out << new KeyboardRecoveryAction(ffi, recoverKeyboard_);
    // Without the permission the menu ends here, with the recovery row alone or with nothing.
    if (!m.keyboard()) return out;
    // Game input goes to the peer mapped, whatever the chosen mode and source.
    if (ffi.inputModel().gameMode().busy()) {
        out << new MenuButton({},
                              menuText(entryText(ffi, QStringLiteral("Game mode")) + QStringLiteral(": ") +
                                       entryText(ffi, QStringLiteral("Map mode"))),
                              &ffi);
    } else {
        out << keyboardModeGroup();
        out << localKeyboardTypeGroup();
        out << inputSourceGroup();
    }
    out << new MenuDivider;
    out << viewModeGroup();
    out << new MenuDivider;
    const auto toggles = toolbarKeyboardToggles(ffi);
    for (const auto &e : toggles) {
        std::function<void(bool)> change;
        if (e.onChanged) change = [cb = e.onChanged](bool v) { cb(v); };
        out << new CkbMenuButton(e.value.value_or(false), change, menuText(e.label), &ffi);
    }
    // The divider closes the toggles, so without any toggles it would double the one above them.
    if (!toggles.empty()) out << new MenuDivider;
    QPointer<FFI> weak(&ffi);
    // In view-only state the handler stays empty, but the row is still listed.
    std::function<void()> trackpad;
    if (!m.viewOnly)
        trackpad = [weak] {
            if (weak) trackpadSpeedDialog(weak->sessionId(), *weak);
        };
    out << new MenuButton(trackpad, indented(entryText(ffi, QStringLiteral("Trackpad speed"))), &ffi);
    out << phoneButtons();
    return out;
}

// Lists the keyboard modes this session can use, with the stored one marked; "legacy" counts as
// current when the core answers nothing. The read is asynchronous, hence the slot, and what the
// filters need is taken from the session after it.
QWidget *KeyboardMenu::keyboardModeGroup() {
    QPointer<FFI> weak(ffi_);
    return new MenuSlot([weak]() -> QCoro::Task<QList<QWidget *>> {
        QList<QWidget *> items;
        if (!weak) co_return items;
        auto read = coreOf(*weak).sessionGetKeyboardMode(weak->sessionId());
        const QString current = (co_await read).value_or(QStringLiteral("legacy"));
        if (!weak) co_return items;
        FFI &ffi = *weak;
        VelmoraImpl &core = coreOf(ffi);
        const QUuid sid = ffi.sessionId();
        auto supported = [&](const QString &mode) { return core.sessionIsKeyboardModeSupported(sid, mode); };
        // The app's own input source takes keys in a mode it can handle only.
        std::optional<QString> forced;
        // "map" is preferred and "legacy" is the fallback. With both supported, the list shrinks
        // to the "map" row. If neither is supported nothing is forced, and the ordinary filters
        // below decide.
        if (ffi.instance().stateGlobal().getInputSource() == kInputSourceUi) {
            if (supported(QStringLiteral("map"))) forced = QStringLiteral("map");
            else if (supported(QStringLiteral("legacy"))) forced = QStringLiteral("legacy");
        }
        const bool wayland = ffi.ffiModel().pi.isWayland();
        const bool viewOnly = ffi.ffiModel().viewOnly;
        // A mode gets a row only if it passes three filters: it is the forced one if there is one,
        // the core supports it, and for a Wayland peer it is "map". The rows keep the order of
        // kInputModes.
        for (const InputModeMenu &mode : kInputModes) {
            const QString key = QString::fromLatin1(mode.key);
            if (forced && key != *forced) continue;
            if (!supported(key)) continue;
            if (wayland && key != QLatin1String("map")) continue;
            QString label = entryText(ffi, QString::fromLatin1(mode.label));
            if (key == QLatin1String("translate")) label += QStringLiteral(" beta");
            std::function<void(QString)> choose;
            if (!viewOnly)
                choose = [weak](QString value) {
                    // The mode is stored before the input model reloads it; the other way round
                    // the model would pick up the old one. The values come in as parameters
                    // because a capture would not outlive this handler, while the coroutine does.
                    auto run = [](QPointer<FFI> f, QString v) -> QCoro::Task<void> {
                        if (!f) co_return;
                        auto store = coreOf(*f).sessionSetKeyboardMode(f->sessionId(), v);
                        co_await store;
                        if (!f) co_return;
                        auto reload = f->inputModel().updateKeyboardMode();
                        co_await reload;
                    };
                    runDetached(run(weak, value), QStringLiteral("keyboard mode: "));
                };
            auto *item = new RdoMenuButton<QString>(key, current, choose, menuText(label), &ffi, true);
            item->setObjectName(QStringLiteral("radio:") + key);
            items << item;
        }
        co_return items;
    });
}

// An empty local platform means that the keyboard type does not matter for this peer, and then not
// even the divider is added. The type in the label is the one held when the menu is built.
QList<QWidget *> KeyboardMenu::localKeyboardTypeGroup() {
    QList<QWidget *> out;
    FFI &ffi = *ffi_;
    const QString local = getLocalPlatformForKBLayoutType(ffi.ffiModel().pi.platform);
    if (local.isEmpty()) return out;
    AppInstance &app = ffi.instance();
    const QString type = (*KBLayoutType::of(app).type)();
    QPointer<FFI> weak(&ffi);
    std::function<void()> choose;
    if (!ffi.ffiModel().viewOnly)
        choose = [weak, local] {
            if (weak) showKBLayoutTypeChooser(weak->instance(), local, dialogsOf(*weak));
        };
    out << new MenuDivider;
    out << new MenuButton(choose,
                          menuText(entryText(ffi, QStringLiteral("Local keyboard type")) + QStringLiteral(": ") + type),
                          &ffi, QIcon::fromTheme(QStringLiteral("preferences-system")));
    return out;
}

QList<QWidget *> KeyboardMenu::inputSourceGroup() {
    QList<QWidget *> out;
    FFI &ffi = *ffi_;
    // An unusable answer from the core ends the group here, before its divider is added.
    const auto sources = parseInputSources(coreOf(ffi).mainSupportedInputSource());
    if (!sources) return out;
    const QString current = ffi.instance().stateGlobal().getInputSource();
    QPointer<FFI> weak(&ffi);
    std::function<void(QString)> choose;
    if (!ffi.ffiModel().viewOnly)
        choose = [weak](QString value) {
            auto run = [](QPointer<FFI> f, QString v) -> QCoro::Task<void> {
                if (!f) co_return;
                // The steps depend on their order. The new source is stored first; then the game
                // run is stopped and the input model told to leave, so neither carries on under
                // the old source. The mode check comes before the reload, so that a mode changed
                // by the check is the one the input model ends up with.
                auto store = f->instance().stateGlobal().setInputSource(f->sessionId(), v);
                co_await store;
                if (!f) co_return;
                f->inputModel().gameMode().stop();
                f->inputModel().enterOrLeave(false);
                auto check = f->ffiModel().checkDesktopKeyboardMode();
                co_await check;
                if (!f) co_return;
                auto reload = f->inputModel().updateKeyboardMode();
                co_await reload;
            };
            runDetached(run(weak, value), QStringLiteral("input source: "));
        };
    out << new MenuDivider;
    for (const auto &[key, label] : *sources) {
        auto *item = new RdoMenuButton<QString>(key, current, choose, menuText(entryText(ffi, label)), &ffi, true);
        item->setObjectName(QStringLiteral("radio:") + key);
        out << item;
    }
    return out;
}

QList<QWidget *> KeyboardMenu::viewModeGroup() {
    QList<QWidget *> out;
    FFI &ffi = *ffi_;
    FfiModel &m = ffi.ffiModel();
    QPointer<FFI> weak(&ffi);
    const QString id = id_;
    std::function<void(bool)> viewOnly;
    if (versionAtLeast(ffi, "1.2.0") && m.keyboard())
        viewOnly = [weak, id](bool v) { runDetached(applyViewOnly(weak, id, v), QStringLiteral("view mode: ")); };
    out << new CkbMenuButton(m.viewOnly, viewOnly, menuText(entryText(ffi, QStringLiteral("View Mode"))), &ffi);
    const QString platform = m.pi.platform;
    if (platform == QLatin1String("Windows") || platform == QLatin1String("Mac OS") ||
        platform == QLatin1String("Linux")) {
        auto *showMyCursor = new CkbMenuButton(
            m.showMyCursor,
            [weak, id](bool v) { runDetached(applyShowMyCursor(weak, id, v), QStringLiteral("show my cursor: ")); },
            menuText(entryText(ffi, QStringLiteral("Show my cursor"))), &ffi);
        showMyCursor->setIndent(kIndent); // its box and label together, under "View Mode"
        out << showMyCursor;
    }
    return out;
}

// Gives an empty list, without even a divider, unless the peer is an Android device of at least
// 1.2.7.
QList<QWidget *> KeyboardMenu::phoneButtons() {
    QList<QWidget *> out;
    FFI &ffi = *ffi_;
    if (!ffi.ffiModel().isPeerAndroid() || !versionAtLeast(ffi, "1.2.7")) return out;
    using Press = QCoro::Task<void> (InputModel::*)();
    // Pairs a label with the InputModel coroutine it starts, so a further button needs only
    // another line here. The labels are translation keys and are translated when the rows are
    // made.
    const std::pair<const char *, Press> buttons[] = {{"Back", &InputModel::onMobileBack},
                                                      {"Home", &InputModel::onMobileHome},
                                                      {"Apps", &InputModel::onMobileApps},
                                                      {"Volume up", &InputModel::onMobileVolumeUp},
                                                      {"Volume down", &InputModel::onMobileVolumeDown},
                                                      {"Power", &InputModel::onMobilePower}};
    QPointer<FFI> weak(&ffi);
    out << new MenuDivider;
    // The member pointer is copied into the handler, because the table is local and gone by the
    // time a button is pressed. The session is held weakly for the same reason: the press comes
    // later, and without a session it does nothing.
    for (const auto &[label, press] : buttons)
        out << new MenuButton(
            [weak, press = press] {
                if (weak) runDetached((weak->inputModel().*press)(), QStringLiteral("phone button: "));
            },
            menuText(entryText(ffi, QString::fromLatin1(label))), &ffi);
    return out;
}

} // namespace velmora::toolbar
