/*
 * Turns the session's privacy state and the peer's abilities into toggle rows, and the peer's
 * virtual display driver into menu widgets. An empty state string means that no privacy mode is
 * on; otherwise it holds the key of the one that is. Switching a mode on first has to pass a check
 * of the displays, and an accepted switch stamps a time shared through the app's registry. The
 * virtual display widgets read the same kind of state from the registry and lock themselves while
 * a mode is on.
 */
#include "desktop/toolbar/privacy_entries.h"

#include "common/shared_state.h"
#include "common/widgets/message_box.h"
#include "desktop/session_notices.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace velmora::toolbar {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
const char *const kMagImpl = "privacy_mode_impl_mag";
const char *const kExcludeImpl = "privacy_mode_impl_exclude_from_capture";

VelmoraImpl &coreOf(FFI &ffi) { return ffi.instance().core(); }

bool permitted(FFI &ffi) { return ffi.ffiModel().permission(QStringLiteral("privacy_mode")); }

// Whether a switch of implKey to on may go ahead with the displays as they
// are; shows why not otherwise.
bool displayCheckPasses(FFI &ffi, const QString &implKey, bool on) {
    // Switching off does not depend on the displays, so a running mode can be ended from whichever
    // one is shown.
    if (!on) return true;
    const PeerInfo &pi = ffi.ffiModel().pi;
    if (allowDisplaySwitchInPrivacyMode(ffi, pi, implKey)) return true;
    // currentDisplay counts from 0, so 0 is the message's Display 1. Being there is enough only
    // when the session is not a multi-UI one.
    if (pi.currentDisplay == 0 && !coreOf(ffi).sessionIsMultiUiSession(ffi.sessionId())) return true;
    msgBox(ffi.sessionId().toString(QUuid::WithoutBraces), QStringLiteral("custom-nook-nocancel-hasclose"),
           QStringLiteral("info"), QStringLiteral("Please switch to Display 1 first"), QString(), dialogsOf(ffi));
    return false;
}

} // namespace

// Starting an hour in the past makes msSinceSwitch() report at least 3,600,000 ms before the first
// switch, so nothing looks freshly switched. at_ reads clock_, so clock_ must stay declared before
// it in the class.
PrivacyModeSwitchTime::PrivacyModeSwitchTime(std::shared_ptr<UiClock> clock)
    : clock_(std::move(clock)), at_(clock_->nowMs() - kHourMs) {}

// Created on first use and then found again in the registry, so the sessions of one app instance
// share a single switch time.
PrivacyModeSwitchTime &PrivacyModeSwitchTime::of(AppInstance &app) {
    if (auto *t = app.registry().find<PrivacyModeSwitchTime>()) return *t;
    return *app.registry().put(std::make_shared<PrivacyModeSwitchTime>(makeQtUiClock()));
}

void PrivacyModeSwitchTime::markNow() { at_ = clock_->nowMs(); }

qint64 PrivacyModeSwitchTime::msSinceSwitch() const { return clock_->nowMs() - at_; }

bool allowDisplaySwitchInPrivacyMode(FFI &ffi, const PeerInfo &pi, const QString &implKey) {
    if (pi.platform == QLatin1String("Mac OS")) return true;
    const bool mode1 = implKey == QLatin1String(kMagImpl) || implKey == QLatin1String(kExcludeImpl);
    // On Windows it takes one of the two known keys and a peer version from 1.4.8 on: 1.4.8
    // passes, 1.4.7 does not. An empty version counts as too old and is never compared. Platforms
    // other than these two give false.
    return pi.platform == QLatin1String("Windows") && mode1 && !pi.version.isEmpty() &&
           versionCmp(coreOf(ffi), pi.version, QStringLiteral("1.4.8")) >= 0;
}

// The rows depend on what the peer reports: no list gives one plain row, one implementation gives
// one row sent with its key, several give a row each. A row that may not be used is still listed,
// with an empty callback.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString &state, FFI &ffi) {
    std::vector<TToggleMenu> out;
    const bool allowed = permitted(ffi);
    // Without the permission there are rows only while a mode is on, so that it can still be
    // switched off.
    if (!allowed && state.isEmpty()) return out;
    const bool viewOnly = ffi.ffiModel().viewOnly;
    QPointer<FFI> weak(&ffi);
    AppInstance *app = &ffi.instance();
    auto defaultEntry = [&](const QString &key, bool plain) {
        const bool enabled = !viewOnly && (allowed || !state.isEmpty());
        std::function<void(std::optional<bool>)> change;
        if (enabled)
            change = [weak, app, key, plain, state](std::optional<bool> v) {
                // An undecided checkbox value and a vanished session are ignored. The raw app
                // pointer is used only after this test.
                if (!v || !weak || !displayCheckPasses(*weak, key, *v)) return;
                // The plain row sends just the option toggle, with neither key nor direction. The
                // other call names the implementation and asks for on if no mode was on when the
                // row was built.
                if (plain)
                    runDetached(coreOf(*weak).sessionToggleOption(weak->sessionId(), QStringLiteral("privacy-mode")),
                                QStringLiteral("privacy mode: "));
                else
                    runDetached(coreOf(*weak).sessionTogglePrivacyMode(weak->sessionId(), key, state.isEmpty()),
                                QStringLiteral("privacy mode: "));
                PrivacyModeSwitchTime::of(*app).markNow();
            };
        out.push_back({entryText(ffi, QStringLiteral("Privacy mode")), !state.isEmpty(), change});
    };
    const auto &additions = ffi.ffiModel().pi.platformAdditions;
    auto it = additions.find("supported_privacy_mode_impl");
    if (it == additions.end() || it->is_null()) {
        // The key matters only to the display check here, since the plain row does not send it.
        defaultEntry(QString::fromLatin1(kMagImpl), true);
        return out;
    }
    // Pairs of [implementation key, label key]; anything else in the list is skipped.
    std::vector<std::pair<QString, QString>> impls;
    if (it->is_array())
        for (const auto &p : *it)
            if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
                impls.emplace_back(QString::fromStdString(p[0].get<std::string>()),
                                   QString::fromStdString(p[1].get<std::string>()));
    // A list that is present but holds no usable pair gives no rows at all, unlike a missing list,
    // which gives the plain one.
    if (impls.empty()) return out;
    // A single implementation is labelled with the general "Privacy mode" text instead of its own
    // label.
    if (impls.size() == 1) {
        defaultEntry(impls.front().first, false);
        return out;
    }
    // Without the permission only the running mode keeps its row: with A and B offered and A on,
    // just A is listed.
    if (!allowed)
        impls.erase(std::remove_if(impls.begin(), impls.end(), [&](const auto &p) { return p.first != state; }),
                    impls.end());
    for (const auto &impl : impls) {
        const QString key = impl.first;
        const bool enabled = !viewOnly && (allowed || state == key);
        std::function<void(std::optional<bool>)> change;
        if (enabled)
            change = [weak, app, key, allowed](std::optional<bool> v) {
                if (!v || !weak) return;
                // A row kept only for switching off must not switch the mode on again if it is
                // ticked once more while the menu is still open.
                if (*v && !allowed) return;
                if (!displayCheckPasses(*weak, key, *v)) return;
                PrivacyModeSwitchTime::of(*app).markNow();
                runDetached(coreOf(*weak).sessionTogglePrivacyMode(weak->sessionId(), key, *v),
                            QStringLiteral("privacy mode: "));
            };
        out.push_back({entryText(ffi, impl.second), state == key, change});
    }
    return out;
}

// Needs an installed Windows peer with one of the two drivers. The menu's children are built under
// the same test, so the list is empty whenever this is false.
bool showVirtualDisplayMenu(FFI &ffi) {
    const PeerInfo &pi = ffi.ffiModel().pi;
    return pi.platform == QLatin1String("Windows") && pi.isInstalled() && (pi.isVelmoraIdd() || pi.isAmyuniIdd());
}

namespace {

// A plain row of the amyuni driver: minus, the count, plus.
class VirtualDisplayCounter : public QWidget {
public:
    // The count is the one known when the row is built; a press only calls plug and leaves the
    // number as it is. At 0 the minus is disabled, at kMaxVirtualDisplays the plus.
    VirtualDisplayCounter(int count, std::function<void(bool)> plug) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        minus_ = new QToolButton;
        minus_->setObjectName(QStringLiteral("virtualDisplayMinus"));
        minus_->setText(QStringLiteral("−"));
        minus_->setEnabled(count != 0);
        plus_ = new QToolButton;
        plus_->setObjectName(QStringLiteral("virtualDisplayPlus"));
        plus_->setText(QStringLiteral("+"));
        plus_->setEnabled(count != kMaxVirtualDisplays);
        auto *label = new QLabel(QString::number(count));
        label->setObjectName(QStringLiteral("virtualDisplayCount"));
        row->addWidget(minus_);
        row->addWidget(label, 1, Qt::AlignCenter);
        row->addWidget(plus_);
        QObject::connect(minus_, &QToolButton::clicked, this, [plug] { plug(false); });
        QObject::connect(plus_, &QToolButton::clicked, this, [plug] { plug(true); });
        // The limits are remembered because locking overwrites the enabled state. Unlocking at a
        // count of 0 must leave the minus disabled.
        baseMinus_ = minus_->isEnabled();
        basePlus_ = plus_->isEnabled();
    }
    void setLocked(bool locked) {
        minus_->setEnabled(!locked && baseMinus_);
        plus_->setEnabled(!locked && basePlus_);
    }

private:
    QToolButton *minus_;
    QToolButton *plus_;
    bool baseMinus_ = true, basePlus_ = true;
};

} // namespace

QList<QWidget *> getVirtualDisplayMenuChildren(FFI &ffi, const QString &id, std::function<void()> onClick) {
    QList<QWidget *> out;
    if (!showVirtualDisplayMenu(ffi)) return out;
    const PeerInfo &pi = ffi.ffiModel().pi;
    QPointer<FFI> weak(&ffi);
    // The display argument is a number from 1 for a single display, 0 for a step of the counter
    // and -1 for all of them. onClick runs as soon as the request is sent, without waiting for its
    // result.
    auto plug = [weak, onClick](int display, bool on) {
        if (!weak) return;
        runDetached(coreOf(*weak).sessionToggleVirtualDisplay(weak->sessionId(), display, on),
                    QStringLiteral("virtual display: "));
        if (onClick) onClick();
    };
    RegistryTags tags(ffi.instance().registry());
    auto *privacy = tags.lookup<PrivacyModeState::Observable>(PrivacyModeState::tag(id));
    // Items are disabled while a privacy mode is on, and follow it while the menu is open.
    auto follow = [privacy](QWidget *w, std::function<void(bool)> setLocked) {
        // The present state is applied directly and the subscription brings later changes. Without
        // a registered state the items stay unlocked.
        setLocked(privacy && !(*privacy)().isEmpty());
        if (privacy) privacy->subscribe(w, [setLocked](const QString &s) { setLocked(!s.isEmpty()); });
    };
    FFI *raw = &ffi;
    if (pi.isVelmoraIdd()) {
        // This driver's displays are numbered: if 1 and 3 are plugged in, those rows are ticked,
        // and pressing row 2 sends display 2 with on.
        const std::vector<int> plugged = pi.velmoraVirtualDisplays();
        for (int n = 1; n <= kMaxVirtualDisplays; ++n) {
            const bool on = std::find(plugged.begin(), plugged.end(), n) != plugged.end();
            auto *item = new CkbMenuButton(
                on, [plug, n](bool v) { plug(n, v); },
                menuText(entryText(ffi, QStringLiteral("Virtual display")) + QStringLiteral(" ") + QString::number(n)),
                raw);
            item->setObjectName(QStringLiteral("virtualDisplay%1").arg(n));
            follow(item, [item](bool locked) { item->setEntryEnabled(!locked); });
            out << item;
        }
        out << new MenuDivider;
        auto *all =
            new MenuButton([plug] { plug(-1, false); }, menuText(entryText(ffi, QStringLiteral("Plug out all"))), raw);
        all->setObjectName(QStringLiteral("virtualDisplayPlugOutAll"));
        follow(all, [all](bool locked) { all->setEntryEnabled(!locked); });
        out << all;
    } else if (pi.isAmyuniIdd()) {
        const int count = pi.amyuniVirtualDisplayCount();
        // This driver is handled by count, so a press says only whether to add or remove one.
        auto *counter = new VirtualDisplayCounter(count, [plug](bool on) { plug(0, on); });
        counter->setObjectName(QStringLiteral("virtualDisplayCounter"));
        follow(counter, [counter](bool locked) { counter->setLocked(locked); });
        out << counter;
        out << new MenuDivider;
        // With no displays there is nothing to plug out. The follower captures this flag, so the
        // end of a privacy mode does not enable the entry at a count of 0.
        const bool any = count != 0;
        auto *all =
            new MenuButton([plug] { plug(-1, false); }, menuText(entryText(ffi, QStringLiteral("Plug out all"))), raw);
        all->setObjectName(QStringLiteral("virtualDisplayPlugOutAll"));
        follow(all, [all, any](bool locked) { all->setEntryEnabled(!locked && any); });
        out << all;
    }
    return out;
}

} // namespace velmora::toolbar
