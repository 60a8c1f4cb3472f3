/*
 * Builds the rows of the display menu on demand. children() puts together rows whose state is at
 * hand and, for values the core must be asked for, a MenuSlot whose coroutine reads them and fills
 * in its rows later. The session or the menu can go away while such a read is waiting, so they are
 * held as QPointers and tested again after a co_await. Choices that change what the menu should
 * show end in rebuildMenu(). The screen adjustor, the resolutions state and customRowShown_
 * outlive a single build and carry state to the next one.
 */
#include "desktop/toolbar/display_menu.h"

#include "common/shared_state.h"
#include "common/ui_services.h"
#include "desktop/toolbar/custom_scale_controls.h"
#include "desktop/toolbar/privacy_entries.h"
#include "desktop/toolbar/resolutions_menu.h"
#include "desktop/toolbar/screen_adjustor.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/canvas_model.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora::toolbar {

namespace {

constexpr int kSlotAnimationMs = 220;

VelmoraImpl &coreOf(FFI &ffi) { return ffi.instance().core(); }

// An entry without onChanged gives the button an empty handler instead of a wrapper around
// nothing, so the button can tell the two apart. An entry with no value is drawn unchecked.
QWidget *checkItem(const TToggleMenu &e, FFI &ffi) {
    std::function<void(bool)> change;
    if (e.onChanged) change = [cb = e.onChanged](bool v) { cb(v); };
    return new CkbMenuButton(e.value.value_or(false), change, menuText(e.label), &ffi);
}

// The entry's own handler runs first and after follows as soon as it returns. An entry without
// onChanged drops after as well, since there is then no choice to follow up.
QWidget *radioItem(const TRadioMenu &e, FFI &ffi, bool closeOnActivate, std::function<void()> after = {}) {
    std::function<void(QString)> change;
    if (e.onChanged)
        change = [cb = e.onChanged, after](QString v) {
            cb(v);
            if (after) after();
        };
    auto *item = new RdoMenuButton<QString>(e.value, e.groupValue, change, menuText(e.label), &ffi, closeOnActivate);
    // The name is built from the value, not the translated label, so a row can be found in any
    // language, for example "radio:custom".
    item->setObjectName(QStringLiteral("radio:") + e.value);
    return item;
}

QWidget *submenu(const QString &title, FFI &ffi, std::function<QList<QWidget *>()> entries) {
    return new SubmenuButton(std::move(entries), title, &ffi);
}

// A submenu of the radio entries a builder reads; nothing when it gives none.
QWidget *radioSubmenu(QPointer<FFI> weak, QString titleKey,
                      std::function<QCoro::Task<std::vector<TRadioMenu>>(FFI &)> read) {
    // The entries are read once, when the slot loads. The submenu captures a copy of them, so
    // opening it builds rows from that copy without asking the core again. An empty answer leaves
    // the slot empty, so no submenu that opens on nothing appears.
    return new MenuSlot([weak, titleKey, read]() -> QCoro::Task<QList<QWidget *>> {
        QList<QWidget *> items;
        if (!weak) co_return items;
        auto reading = read(*weak);
        const auto entries = co_await std::move(reading);
        if (!weak || entries.empty()) co_return items;
        items << submenu(entryText(*weak, titleKey), *weak, [weak, entries] {
            QList<QWidget *> rows;
            if (weak)
                for (const auto &e : entries) rows << radioItem(e, *weak, true);
            return rows;
        });
        co_return items;
    });
}

} // namespace

// ---------------------------------------------------------------- future slot

MenuSlot::MenuSlot(Loader load, QWidget *parent) : FutureSlot(std::move(load), parent) {
    // Only a menu already on screen is opened again; a slot that fills after its menu was closed
    // must not bring it back. A slot placed outside a toolbar menu finds none and does nothing
    // here.
    connect(this, &FutureSlot::filled, this, [this] {
        if (auto *m = ToolbarMenu::of(this); m && m->isVisible()) m->open();
    });
}

// A duration of 0 stands for no animation, so turning it off uses the same call with 0 instead of
// 220 ms.
void MenuSlot::setAnimateIn(bool on) { setGrowIn(on ? kSlotAnimationMs : 0); }

// ---------------------------------------------------------------- menu

DisplayMenu::DisplayMenu(QString id, FFI &ffi, std::function<void(bool)> setFullscreen, QWidget *parent,
                         std::shared_ptr<UiClock> clock)
    : IconSubmenuButton(
          &ffi, [this] { return children(); },
          IconSubmenuButtonOptions{QStringLiteral(":/assets/display.svg"),
                                   {},
                                   32,
                                   std::nullopt,
                                   QStringLiteral("顯示"),
                                   entryText(ffi, QStringLiteral("Display Settings"))},
          parent),
      id_(std::move(id)), ffi_(&ffi), setFullscreen_(std::move(setFullscreen)),
      clock_(clock ? std::move(clock) : makeQtUiClock()) {
    setObjectName(QStringLiteral("displayMenu"));
}

DisplayMenu::~DisplayMenu() = default;

// Made on first use and then kept, so later builds and the resolutions state work with the same
// adjustor. The first call dereferences ffi_, so the session must still exist then. The adjustor
// is shared and may outlive the menu, which is why its callback holds the menu weakly; it only
// ever asks to leave full screen.
ScreenAdjustor &DisplayMenu::screenAdjustor() {
    if (!screenAdjustor_) {
        QPointer<DisplayMenu> self(this);
        screenAdjustor_ = std::make_shared<ScreenAdjustor>(*ffi_, [self] {
            if (self && self->setFullscreen_) self->setFullscreen_(false);
        });
    }
    return *screenAdjustor_;
}

// The list order is the row order on screen. Resolutions, virtual displays, cursor toggles and
// privacy rows are added for a default connection only; other connection types get the rest. A
// session that is gone gives an empty list.
QList<QWidget *> DisplayMenu::children() {
    QList<QWidget *> out;
    if (!ffi_) return out;
    FFI &ffi = *ffi_;
    const bool desktop = ffi.connType() == ConnType::defaultConn;
    QPointer<FFI> weak(&ffi);
    // This has to stay ahead of the resolutions block: the call creates screenAdjustor_, and that
    // block hands the member itself to ResolutionsMenuState. Moved below it, the first build would
    // pass a null pointer.
    out << screenAdjustor().adjustWindow(this);
    out << viewStyleGroup();
    out << scrollStyleGroup();
    const QString id = id_;
    // A low-latency game run fixes the quality itself.
    const GameModeModel &game = ffi.inputModel().gameMode();
    // Both conditions are needed. A game run without low latency keeps the quality submenu, while
    // a low-latency one gets a plain line of text with no handler in its place.
    if (game.busy() && game.lowLatency)
        out << new MenuButton({}, menuText(entryText(ffi, QStringLiteral("Low latency: 60 FPS cap, quality 50"))),
                              &ffi);
    else out << radioSubmenu(weak, textKey("Image Quality"), [id](FFI &f) { return toolbarImageQuality(id, f); });
    out << radioSubmenu(weak, textKey("Codec"), [](FFI &f) { return toolbarCodec(f); });
    if (desktop) {
        // The state is made once per menu and reused by later builds, so the lookup below is
        // scheduled only for the first one.
        if (!resolutions_) {
            resolutions_ = std::make_shared<ResolutionsMenuState>(id_, ffi, screenAdjustor_, clock_);
            std::weak_ptr<ResolutionsMenuState> state = resolutions_;
            // The zero delay puts the lookup off until the event loop runs again, when children()
            // has returned its list; a rebuild from inside this build would start a second one in
            // the middle of it. The timer is dropped if the menu dies first, and the weak pointer
            // keeps it from prolonging the state's life. The menu is rebuilt only when the lookup
            // returns true.
            QTimer::singleShot(0, this, [this, state] {
                if (auto s = state.lock(); s && s->lookUpLocalResolution()) rebuildMenu();
            });
        }
        // build() may return null, in which case the resolutions get no row.
        if (QWidget *menu = resolutions_->build()) out << menu;
    }
    if (desktop && showVirtualDisplayMenu(ffi)) {
        QString id = id_;
        out << submenu(entryText(ffi, QStringLiteral("Virtual display")), ffi,
                       [weak, id] { return weak ? getVirtualDisplayMenuChildren(*weak, id) : QList<QWidget *>{}; });
    }
    // The divider is made inside the slot, together with the toggles it sets apart. Put into the
    // list directly, it would stay behind as a stray line when there are no cursor entries.
    if (desktop)
        out << new MenuSlot([weak, id = id_]() -> QCoro::Task<QList<QWidget *>> {
            QList<QWidget *> items;
            if (!weak) co_return items;
            auto read = toolbarCursor(id, *weak);
            const auto entries = co_await std::move(read);
            if (!weak || entries.empty()) co_return items;
            items << new MenuDivider;
            for (const auto &e : entries) items << checkItem(e, *weak);
            co_return items;
        });
    out << new MenuDivider;
    // Unlike the cursor slot, this one needs no test for an empty list: its divider stands outside
    // and is shown in any case, and the loop simply adds nothing.
    out << new MenuSlot([weak, id = id_]() -> QCoro::Task<QList<QWidget *>> {
        QList<QWidget *> items;
        if (!weak) co_return items;
        auto read = toolbarDisplayToggle(id, *weak);
        const auto entries = co_await std::move(read);
        if (!weak) co_return items;
        for (const auto &e : entries) items << checkItem(e, *weak);
        co_return items;
    });
    if (desktop)
        if (QWidget *privacy = privacyGroup()) out << privacy;
    return out;
}

// Two slots share one column: the style radios above and the custom-scale row below. They load
// independently, so the lower one asks the core for the style itself instead of waiting for the
// radios' answer.
QWidget *DisplayMenu::viewStyleGroup() {
    QPointer<FFI> weak(ffi_);
    QPointer<DisplayMenu> self(this);
    auto *group = new QWidget;
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new MenuSlot([weak, self]() -> QCoro::Task<QList<QWidget *>> {
        QList<QWidget *> items;
        if (!weak) co_return items;
        auto read = toolbarViewStyle(*weak);
        const auto entries = co_await std::move(read);
        if (!weak || !self) co_return items;
        // The group value of the first entry is taken as the current style for the whole group.
        // With no entries it is an empty string, which counts as not custom.
        const QString current = entries.empty() ? QString() : entries.front().groupValue;
        const bool custom = current == QLatin1String("custom");
        for (const auto &e : entries) {
            // Choosing the custom scale from another style keeps the menu
            // open, so its controls can be used at once.
            const bool staysOpen = e.value == QLatin1String("custom") && !custom;
            // With "original" current, the "custom" row gets a follow-up that rebuilds the menu
            // and does not close it. With "custom" already current, its row closes the menu like
            // the others, as there are no new controls to show.
            std::function<void()> after;
            if (staysOpen)
                after = [self] {
                    if (self) self->rebuildMenu();
                };
            items << radioItem(e, *weak, !staysOpen, after);
        }
        // While the custom scale is current its controls follow directly below the radios, so the
        // divider is left out to keep the two together.
        if (entries.empty() || !custom) items << new MenuDivider;
        co_return items;
    }));
    // The custom-scale row, read anew; it grows in when it appears.
    auto *slot = new MenuSlot([weak, self]() -> QCoro::Task<QList<QWidget *>> {
        QList<QWidget *> items;
        if (!weak) co_return items;
        auto read = coreOf(*weak).sessionGetViewStyle(weak->sessionId());
        const QString style = (co_await std::move(read)).value_or(QString());
        if (!weak || !self) co_return items;
        const bool custom = style == QLatin1String("custom");
        if (custom) items << new CustomScaleMenuControls(*weak);
        // Remembered for the next viewStyleGroup(), and written after the checks above because the
        // menu may have died during the read. Say the first load finds "custom": the flag turns
        // true and the following rebuild shows the row without growth. A load that finds another
        // style resets it, so the row grows in again when it returns.
        self->customRowShown_ = custom;
        co_return items;
    });
    slot->setObjectName(QStringLiteral("customScaleSlot"));
    slot->setAnimateIn(!customRowShown_);
    column->addWidget(slot);
    return group;
}

// Three values are read one after the other: view style, scroll style and edge band. A missing
// answer counts as an empty style, or as 100 for the band. Scroll choices are offered for the
// "original" and "custom" view styles only; with another style the slot stays empty.
QWidget *DisplayMenu::scrollStyleGroup() {
    QPointer<FFI> weak(ffi_);
    QPointer<DisplayMenu> self(this);
    auto *slot = new MenuSlot([weak, self]() -> QCoro::Task<QList<QWidget *>> {
        QList<QWidget *> items;
        if (!weak) co_return items;
        VelmoraImpl &core = coreOf(*weak);
        const QUuid sid = weak->sessionId();
        auto styleRead = core.sessionGetViewStyle(sid);
        const QString view = (co_await std::move(styleRead)).value_or(QString());
        if (!weak) co_return items;
        auto scrollRead = coreOf(*weak).sessionGetScrollStyle(sid);
        const QString scroll = (co_await std::move(scrollRead)).value_or(QString());
        if (!weak) co_return items;
        auto bandRead = coreOf(*weak).sessionGetEdgeScrollEdgeThickness(sid);
        const int band = (co_await std::move(bandRead)).value_or(100);
        if (!weak || !self) co_return items;
        if (view != QLatin1String("original") && view != QLatin1String("custom")) co_return items;

        // Rebuilt whenever the image starts or stops overflowing the view.
        auto *group = new QWidget;
        group->setObjectName(QStringLiteral("scrollStyleGroup"));
        auto *column = new QVBoxLayout(group);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Clears the column and builds its rows afresh. The scroll style and band are the values
        // read when the slot loaded; only the overflow state is looked up anew, so a change of
        // overflow costs no further core reads.
        auto fill = [weak, self, group, column, scroll, band] {
            // takeAt() hands the layout item over to the caller, so it is deleted here, while its
            // widget is a separate object. The widget goes by deleteLater(), so a row whose own
            // handler is still on the call stack is not destroyed under it.
            while (QLayoutItem *it = column->takeAt(0)) {
                if (QWidget *w = it->widget()) w->deleteLater();
                delete it;
            }
            if (!weak || !self) return;
            FFI &ffi = *weak;
            const bool overflow = ffi.canvasModel()->imageOverflow();
            const bool edgeCurrent = scroll == QLatin1String("scrolledge");
            std::function<void(std::optional<QString>)> choose = [weak, self](std::optional<QString> v) {
                if (!v || !weak) return;
                // This coroutine lambda captures nothing and takes its values as parameters on
                // purpose: parameters are copied into the coroutine's frame, while captures live
                // in the lambda object, which is gone once choose returns. The order matters too.
                // The style is stored, then the canvas reloads it, and the menu is rebuilt last so
                // that its rows read the new value.
                auto run = [](QPointer<FFI> f, QPointer<DisplayMenu> menu, QString style) -> QCoro::Task<void> {
                    auto store = coreOf(*f).sessionSetScrollStyle(f->sessionId(), style);
                    co_await std::move(store);
                    if (!f) co_return;
                    auto reload = f->canvasModel()->updateScrollStyle();
                    co_await std::move(reload);
                    if (menu) menu->rebuildMenu();
                };
                runDetached(run(weak, self, *v), QStringLiteral("scroll style: "));
            };
            const std::pair<const char *, QString> styles[] = {{"scrollauto", textKey("ScrollAuto")},
                                                               {"scrollbar", textKey("Scrollbar")},
                                                               {"scrolledge", textKey("ScrollEdge")}};
            for (const auto &[value, label] : styles) {
                // When the image fits the view there is nothing to scroll, so the rows still show
                // the current style but carry no handler.
                TRadioMenu e{entryText(ffi, label), QString::fromLatin1(value), scroll,
                             overflow ? choose : std::function<void(std::optional<QString>)>()};
                // With "scrollauto" current, picking "scrollbar" closes the menu, while picking
                // "scrolledge" leaves it open for the band slider that the rebuild adds. With
                // "scrolledge" current, none of the three rows closes it.
                const bool closes = QLatin1String(value) != QLatin1String("scrolledge") && !edgeCurrent;
                column->addWidget(radioItem(e, ffi, closes));
            }
            if (edgeCurrent)
                column->addWidget(new EdgeThicknessControl(double(band), [weak, self](double v) {
                    if (!weak) return;
                    // The slider reports a double while the core and canvas take whole pixels, so
                    // 87.6 becomes 88. Both get the same rounded number, and the canvas is updated
                    // at once without waiting for the store to finish.
                    const int px = int(std::lround(v));
                    runDetached(coreOf(*weak).sessionSetEdgeScrollEdgeThickness(weak->sessionId(), px),
                                QStringLiteral("edge scroll: "));
                    weak->canvasModel()->updateEdgeScrollEdgeThickness(px);
                }));
            column->addWidget(new MenuDivider);
            // A refill after an overflow change does not go through the slot's filled signal, so
            // the open menu has to be told here to take its new height.
            if (auto *m = ToolbarMenu::of(group); m && m->isVisible()) m->open();
        };
        fill();
        // The group is the context object, so the connection ends with it and fill never runs on a
        // deleted column. The signal's argument is ignored because fill asks the canvas itself.
        QObject::connect(weak->canvasModel(), &CanvasModel::imageOverflowChanged, group, [fill](bool) { fill(); });
        items << group;
        co_return items;
    });
    return slot;
}

// A missing or empty state means that privacy mode is off. Only then do the peer's support and the
// keyboard permission decide whether rows appear; a mode that is on skips both tests, so its
// entries stay reachable. Null means no row at all.
QWidget *DisplayMenu::privacyGroup() {
    FFI &ffi = *ffi_;
    RegistryTags tags(ffi.instance().registry());
    auto *observable = tags.lookup<PrivacyModeState::Observable>(PrivacyModeState::tag(id_));
    const QString state = observable ? (*observable)() : QString();
    const bool on = !state.isEmpty();
    if (!on && !ffi.ffiModel().pi.features.privacyMode) return nullptr;
    if (!on && !ffi.ffiModel().keyboard()) return nullptr;
    const auto entries = toolbarPrivacyMode(state, ffi);
    if (entries.empty()) return nullptr;
    // A single entry becomes a plain check row without divider or submenu; two or more are
    // gathered in a submenu below a divider.
    if (entries.size() == 1) return checkItem(entries.front(), ffi);
    auto *group = new QWidget;
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new MenuDivider);
    QPointer<FFI> weak(&ffi);
    column->addWidget(submenu(entryText(ffi, QStringLiteral("Privacy mode")), ffi, [weak, entries] {
        QList<QWidget *> rows;
        if (weak)
            for (const auto &e : entries) rows << checkItem(e, *weak);
        return rows;
    }));
    return group;
}

} // namespace velmora::toolbar
