/*
 * Turns the state of a session into menu records: labels, current values and the callbacks that
 * change them. The builders read options from the core, some at once and some through awaited
 * calls, and leave out entries that the peer, the permissions or the version rule out. A session
 * can go away during a wait, so it is held through a QPointer that is tested again before the
 * session is touched. Callbacks with asynchronous work start it detached and return at once. The
 * records are snapshots: a changed option shows in them when the builder runs again.
 */
#include "desktop/toolbar/toolbar_entries.h"
#include "desktop/instance_services.h"

#include "common/shared_state.h"
#include "common/ui_services.h"
#include "desktop/session/adjustment_dialogs.h"
#include "desktop/toolbar/privacy_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/quality_monitor_model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/window_services.h"

#include <QDebug>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace velmora::toolbar {

namespace {

VelmoraImpl &coreOf(FFI &ffi) { return ffi.instance().core(); }

bool remoteDesktop(FFI &ffi) { return ffi.connType() == ConnType::defaultConn; }

// The option flipped in the core; then follow runs, when the session is still there.
std::function<void(std::optional<bool>)> flipOption(FFI &ffi, QString name,
                                                    std::function<QCoro::Task<void>(FFI &)> follow = {}) {
    QPointer<FFI> weak(&ffi);
    return [weak, name, follow](std::optional<bool> v) {
        // The state passed in is only a sign that the user acted. The core flips whatever it
        // holds, so true and false lead to the same call here, unlike in storeYesNo.
        if (!v || !weak) return;
        // The coroutine lambda captures nothing and takes its data as parameters. Parameters are
        // copied into the coroutine frame and live until it ends, while captures would die with
        // the lambda object, which is gone once this callback returns.
        auto run = [](QPointer<FFI> f, QString option,
                      std::function<QCoro::Task<void>(FFI &)> then) -> QCoro::Task<void> {
            if (!f) co_return;
            auto flip = coreOf(*f).sessionToggleOption(f->sessionId(), option);
            co_await std::move(flip);
            // The session may have closed during the flip, and follow is empty by default, so both
            // are tested before the call.
            if (f && then) {
                auto t = then(*f);
                co_await std::move(t);
            }
        };
        runDetached(run(weak, name, follow), QStringLiteral("toolbar: "));
    };
}

bool toggleValue(FFI &ffi, const QString &name) {
    return coreOf(ffi).sessionGetToggleOptionSync(ffi.sessionId(), name);
}

// A disabled entry still shows the option's current value; the empty function that nullptr turns
// into is what marks it disabled.
TToggleMenu toggleEntry(FFI &ffi, const QString &labelKey, const QString &option, bool enabled) {
    return {entryText(ffi, labelKey), toggleValue(ffi, option), enabled ? flipOption(ffi, option) : nullptr};
}

// Stores a "Y"/"N" session value through setter.
std::function<void(std::optional<bool>)>
storeYesNo(FFI &ffi, std::function<QCoro::Task<void>(VelmoraImpl &, QUuid, QString)> setter) {
    // Here the new state decides what is stored: true gives "Y" and false gives "N", so a repeated
    // call with the same state stores the same value again.
    QPointer<FFI> weak(&ffi);
    return [weak, setter](std::optional<bool> v) {
        if (!v || !weak) return;
        runDetached(setter(coreOf(*weak), weak->sessionId(), *v ? QStringLiteral("Y") : QStringLiteral("N")),
                    QStringLiteral("toolbar: "));
    };
}

} // namespace

bool versionAtLeast(FFI &ffi, const char *version) {
    const QString v = ffi.ffiModel().pi.version;
    // The empty test comes first, so a version not known yet is never compared. The bound is
    // inclusive: a peer at exactly "1.2.4" passes a test for "1.2.4".
    return !v.isEmpty() && versionCmp(coreOf(ffi), v, QString::fromLatin1(version)) >= 0;
}

QString entryText(FFI &ffi, const QString &key) { return uiServicesOfCore(coreOf(ffi)).tr(key); }

QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(FFI &ffi) {
    QPointer<FFI> weak(&ffi);
    auto read = coreOf(ffi).sessionGetViewStyle(ffi.sessionId());
    // With nothing stored the group value is empty. It then equals none of the three values below,
    // and no choice is marked.
    const QString group = (co_await std::move(read)).value_or(QString());
    std::vector<TRadioMenu> out;
    if (!weak) co_return out;
    // The three records share this callback; the value handed to it tells which style was chosen.
    auto choose = [weak](std::optional<QString> v) {
        if (!v || !weak) return;
        auto run = [](QPointer<FFI> f, QString style) -> QCoro::Task<void> {
            auto store = coreOf(*f).sessionSetViewStyle(f->sessionId(), style);
            co_await std::move(store);
            if (!f) co_return;
            // The canvas is updated after the store has finished. Started side by side, the update
            // could still meet the old style.
            auto update = f->canvasModel()->updateViewStyle();
            co_await std::move(update);
        };
        runDetached(run(weak, *v), QStringLiteral("view style: "));
    };
    // The first member is what gets stored and compared with the group value, so it must stay as
    // it is; the second is a key that is translated for display.
    const std::pair<const char *, QString> styles[] = {{"original", textKey("Scale original")},
                                                       {"adaptive", textKey("Scale adaptive")},
                                                       {"custom", textKey("Scale custom")}};
    for (const auto &[value, label] : styles)
        out.push_back({entryText(*weak, label), QString::fromLatin1(value), group, choose});
    co_return out;
}

// The id is taken by value because it is used after the first wait, when a string of the caller
// might no longer exist.
QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(QString id, FFI &ffi) {
    QPointer<FFI> weak(&ffi);
    auto read = coreOf(ffi).sessionGetImageQuality(ffi.sessionId());
    const QString group = (co_await std::move(read)).value_or(QString());
    std::vector<TRadioMenu> out;
    if (!weak) co_return out;
    auto choose = [weak, id](std::optional<QString> v) {
        if (!v || !weak) return;
        // For "custom" the dialog opens at once; the store goes on meanwhile.
        runDetached(coreOf(*weak).sessionSetImageQuality(weak->sessionId(), *v), QStringLiteral("image quality: "));
        // The other qualities need nothing more than the store; "custom" also asks the user for
        // the details.
        if (*v == QLatin1String("custom"))
            runDetached(customImageQualityDialog(weak->sessionId(), id, *weak), QStringLiteral("image quality: "));
    };
    const std::pair<const char *, QString> qualities[] = {{"best", textKey("Good image quality")},
                                                          {"balanced", textKey("Balanced")},
                                                          {"low", textKey("Optimize reaction time")},
                                                          {"custom", textKey("Custom")}};
    for (const auto &[value, label] : qualities)
        out.push_back({entryText(*weak, label), QString::fromLatin1(value), group, choose});
    co_return out;
}

std::optional<AlternativeCodecs> parseAlternativeCodecs(const QString &text, QString *error) {
    // With the last argument false the parser reports bad text through a discarded value instead
    // of throwing, which the test below relies on.
    const auto j = nlohmann::json::parse(text.toStdString(), nullptr, false);
    // The caller may pass no error target, so the reason is written only when there is one. On
    // success the target is left untouched.
    auto fail = [&](const QString &why) -> std::optional<AlternativeCodecs> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (j.is_discarded() || !j.is_object()) return fail(QStringLiteral("not a JSON object: ") + text);
    AlternativeCodecs c;
    const std::pair<const char *, bool *> members[] = {
        {"vp8", &c.vp8}, {"av1", &c.av1}, {"h264", &c.h264}, {"h265", &c.h265}};
    // A missing member keeps its default of false and unknown members are ignored, but a member of
    // the wrong type rejects the whole text. So {"av1":true} gives AV1 alone, while {"av1":1}
    // gives no result, even if another codec was already read.
    for (const auto &[name, field] : members) {
        auto it = j.find(name);
        if (it == j.end()) continue;
        if (!it->is_boolean()) return fail(QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(name)));
        *field = it->get<bool>();
    }
    return c;
}

// Two waits come before the first record, one for the codec list and one for the preference. If
// the session closes in either, the list comes back empty.
QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(FFI &ffi) {
    QPointer<FFI> weak(&ffi);
    // The session id is copied up front, so the calls after a wait don't depend on the caller's
    // reference.
    const QUuid sid = ffi.sessionId();
    auto codecsRead = coreOf(ffi).sessionAlternativeCodecs(sid);
    const QString codecsText = co_await std::move(codecsRead);
    std::vector<TRadioMenu> out;
    if (!weak) co_return out;
    auto prefRead = coreOf(*weak).sessionGetOption(sid, QStringLiteral("codec-preference"));
    QString pref = (co_await std::move(prefRead)).value_or(QString());
    if (!weak) co_return out;
    // A peer the user chose no codec for uses the user's default one, and
    // the menu marks that from its first opening.
    if (pref.isEmpty()) pref = coreOf(*weak).mainGetUserDefaultOption(QStringLiteral("codec-preference"));
    // Last step of the fallback: the peer's own choice, then the user's default, then "auto". The
    // group value is therefore never empty, and with "auto" the first record is the marked one.
    if (pref.isEmpty()) pref = QStringLiteral("auto");
    QString error;
    const auto codecs = parseAlternativeCodecs(codecsText, &error);
    // Unreadable text is logged and gives an empty list, not a menu with guessed codecs.
    if (!codecs) {
        qDebug().noquote() << QStringLiteral("Show Codec Preference err=") + error;
        co_return out;
    }
    // With none of the four there is only VP9 left, so there is nothing to choose and even "Auto"
    // is left out.
    if (!codecs->vp8 && !codecs->av1 && !codecs->h264 && !codecs->h265) co_return out;
    auto choose = [weak](std::optional<QString> v) {
        if (!v || !weak) return;
        auto run = [](QPointer<FFI> f, QString codec) -> QCoro::Task<void> {
            auto store = coreOf(*f).sessionPeerOption(f->sessionId(), QStringLiteral("codec-preference"), codec);
            co_await std::move(store);
            if (!f) co_return;
            // The preference is stored before the core is told to change codec; in the other order
            // the change could still work with the old preference.
            auto change = coreOf(*f).sessionChangePreferCodec(f->sessionId());
            co_await std::move(change);
        };
        runDetached(run(weak, *v), QStringLiteral("codec: "));
    };
    QString autoLabel = entryText(*weak, QStringLiteral("Auto"));
    const auto &format = weak->qualityMonitorModel().data().codecFormat;
    // The codec in use is added only while "auto" is the marked choice, as in "Auto (VP9)". With a
    // fixed choice, or before a format is known, the label stays plain.
    if (pref == QLatin1String("auto") && format && !format->isEmpty())
        autoLabel += QStringLiteral(" (") + *format + QStringLiteral(")");
    out.push_back({autoLabel, QStringLiteral("auto"), pref, choose});
    // Codec names are shown untranslated. The records follow the order of the calls below: with
    // only H264 reported, the menu reads Auto, VP9, H264.
    auto add = [&](bool shown, const char *name, const char *value) {
        if (shown) out.push_back({QString::fromLatin1(name), QString::fromLatin1(value), pref, choose});
    };
    add(codecs->vp8, "VP8", "vp8");
    // VP9 isn't part of the reported codecs, so it is added without a condition.
    add(true, "VP9", "vp9");
    add(codecs->av1, "AV1", "av1");
    add(codecs->h264, "H264", "h264");
    add(codecs->h265, "H265", "h265");
    co_return out;
}

QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString id, FFI &ffi) {
    QPointer<FFI> weak(&ffi);
    std::vector<TToggleMenu> out;
    // These references lead into the session and are used only up to the first wait. After it the
    // code goes through weak, as the session may be gone.
    FfiModel &m = ffi.ffiModel();
    const PeerInfo &pi = m.pi;
    const QUuid sid = ffi.sessionId();
    VelmoraImpl &core = coreOf(ffi);
    RegistryTags tags(ffi.instance().registry());
    // A lookup can give null when no state is registered for this peer; the readers below then
    // take the value as false.
    auto *show = tags.lookup<ShowRemoteCursorState::Observable>(ShowRemoteCursorState::tag(id));
    auto *lock = tags.lookup<ShowRemoteCursorLockState::Observable>(ShowRemoteCursorLockState::tag(id));
    // The cursor entries need a cursor that is drawn apart from the picture. It counts as separate
    // only if the peer isn't Android, the cursor isn't embedded in the image and the peer doesn't
    // run Wayland.
    const bool separate = !ffi.ffiModel().isPeerAndroid() && !ffi.canvasModel()->cursorEmbedded() && !pi.isWayland();
    const bool multiUi = core.sessionIsMultiUiSession(sid);
    // The states live per peer in the window; a write goes through the
    // registry again, as the page may have been made anew meanwhile.
    auto setShow = [weak, id](bool v) {
        if (!weak) return;
        RegistryTags t(weak->instance().registry());
        if (auto *s = t.lookup<ShowRemoteCursorState::Observable>(ShowRemoteCursorState::tag(id))) s->set(v);
    };
    auto setLock = [weak, id](bool v) {
        if (!weak) return;
        RegistryTags t(weak->instance().registry());
        if (auto *s = t.lookup<ShowRemoteCursorLockState::Observable>(ShowRemoteCursorLockState::tag(id))) s->set(v);
    };
    // Flips the option, then puts its new value into the state.
    auto flipInto = [weak](QString option, std::function<void(bool)> set) -> QCoro::Task<void> {
        if (!weak) co_return;
        auto flip = coreOf(*weak).sessionToggleOption(weak->sessionId(), option);
        co_await std::move(flip);
        // The value is read back from the core after the flip, not worked out by inverting the old
        // one, so the state shows what the core really holds.
        if (weak) set(coreOf(*weak).sessionGetToggleOptionSync(weak->sessionId(), option));
    };
    if (separate) {
        // With all displays in view, or in a multi-window session, the follow entries below are
        // left out. A lock set earlier is released here, before it is read on the next line;
        // otherwise the show entry would stay disabled with no entry left to free it.
        if (pi.currentDisplay == kAllDisplayValue || multiUi) setLock(false);
        const bool locked = lock && (*lock)();
        // The entry stays visible but gets no callback in view-only mode or while the lock is on.
        out.push_back({entryText(ffi, QStringLiteral("Show remote cursor")), show ? (*show)() : false,
                       (!m.viewOnly && !locked)
                           ? std::function<void(std::optional<bool>)>([flipInto, setShow](std::optional<bool> v) {
                                 if (v)
                                     runDetached(flipInto(QStringLiteral("show-remote-cursor"), setShow),
                                                 QStringLiteral("cursor: "));
                             })
                           : nullptr});
    }
    // Following means moving between displays, so it needs more than one display and a single one
    // in view, besides a peer of at least version 1.2.4.
    const bool followShown = separate && versionAtLeast(ffi, "1.2.4") && pi.displays.size() > 1 &&
                             pi.currentDisplay != kAllDisplayValue && !multiUi;
    if (followShown) {
        const bool follow = core.sessionGetToggleOptionSync(sid, QStringLiteral("follow-remote-cursor"));
        // This is the value from before the flip below, and the callback keeps it. If following
        // was on with the cursor hidden, showOn stays false though the cursor is now shown, so
        // turning following off through this record hides the cursor again.
        const bool showOn = core.sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor"));
        setLock(follow);
        if (follow && !showOn) {
            // Following a cursor that is not shown makes no sense: show it.
            auto t = flipInto(QStringLiteral("show-remote-cursor"), setShow);
            co_await std::move(t);
            if (!weak) co_return out;
        }
        out.push_back({entryText(*weak, QStringLiteral("Follow remote cursor")), follow,
                       [flipInto, setShow, setLock, showOn](std::optional<bool> v) {
                           if (!v) return;
                           // The three functions are passed as parameters so that copies of them
                           // stay in the coroutine frame until both flips are done, even if the
                           // menu and its records are gone by then.
                           auto run = [](decltype(flipInto) flipTo, decltype(setShow) show, decltype(setLock) lock,
                                         bool showWasOn) -> QCoro::Task<void> {
                               auto a = flipTo(QStringLiteral("follow-remote-cursor"), lock);
                               co_await std::move(a);
                               // If the cursor was hidden when the menu was built, both options
                               // flip together: ticking the entry turns both on, and unticking the
                               // same record turns both off. If it was shown, only the follow
                               // option changes.
                               if (!showWasOn) {
                                   auto b = flipTo(QStringLiteral("show-remote-cursor"), show);
                                   co_await std::move(b);
                               }
                           };
                           runDetached(run(flipInto, setShow, setLock, showOn), QStringLiteral("cursor: "));
                       }});
        out.push_back(toggleEntry(*weak, QStringLiteral("Follow remote window focus"),
                                  QStringLiteral("follow-remote-window"), true));
    }
    auto styleRead = coreOf(*weak).sessionGetViewStyle(sid);
    const QString style = (co_await std::move(styleRead)).value_or(QString());
    if (!weak) co_return out;
    // An unset style is empty, not "original", so the zoom entry is offered then as well.
    if (style != QLatin1String("original") && !weak->ffiModel().isPeerAndroid()) {
        // A new registry view is made after the waits instead of reusing the one from the start,
        // whose registry belongs to a session that might have closed.
        RegistryTags t(weak->instance().registry());
        auto *zoom = t.lookup<PeerBoolOption::Observable>(PeerBoolOption::tag(id));
        auto setZoom = [weak, id](bool v) {
            if (!weak) return;
            RegistryTags r(weak->instance().registry());
            if (auto *z = r.lookup<PeerBoolOption::Observable>(PeerBoolOption::tag(id))) z->set(v);
        };
        out.push_back({entryText(*weak, QStringLiteral("Zoom cursor")), zoom ? (*zoom)() : false,
                       [flipInto, setZoom](std::optional<bool> v) {
                           if (v)
                               runDetached(flipInto(QStringLiteral("zoom-cursor"), setZoom),
                                           QStringLiteral("cursor: "));
                       }});
    }
    co_return out;
}

// The reading of the local screens is the only wait, and it happens only for peers that support
// several windows. The references taken here are not used after it.
QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString id, FFI &ffi) {
    QPointer<FFI> weak(&ffi);
    std::vector<TToggleMenu> out;
    VelmoraImpl &core = coreOf(ffi);
    const QUuid sid = ffi.sessionId();
    FfiModel &m = ffi.ffiModel();
    const PeerInfo &pi = m.pi;
    const bool desktop = remoteDesktop(ffi);
    const bool keyboard = m.keyboard();
    const bool viewOnly = m.viewOnly;

    // The first entry has no condition. After the flip the monitor model checks the option again,
    // so the display follows without a new menu.
    out.push_back({entryText(ffi, QStringLiteral("Show quality monitor")),
                   toggleValue(ffi, QStringLiteral("show-quality-monitor")),
                   flipOption(ffi, QStringLiteral("show-quality-monitor"),
                              [](FFI &f) { return f.qualityMonitorModel().checkShowQualityMonitor(); })});
    if (desktop && m.permission(QStringLiteral("audio")))
        out.push_back(toggleEntry(ffi, QStringLiteral("Mute"), QStringLiteral("disable-audio"), true));
    const auto additions = pi.platformAdditions.find("has_file_clipboard");
    // The order of the tests matters: the iterator may be read only after the comparison with
    // end(), and get<bool>() throws on another type, so the type is tested first.
    const bool fileClipboard = versionAtLeast(ffi, "1.2.4") && core.mainHasFileClipboard() &&
                               additions != pi.platformAdditions.end() && additions->is_boolean() &&
                               additions->get<bool>();
    // A disabled line, with no callback, that points the user to file transfer. It and the
    // copy-and-paste entry below exclude each other through fileClipboard. It also appears while
    // the peer's version is still unknown, since versionAtLeast is false then.
    if (desktop && !fileClipboard)
        out.push_back({QStringLiteral("此設備未提供檔案貼上，請使用檔案傳輸"), false, nullptr});
    if (desktop && keyboard && m.permission(QStringLiteral("file")) && fileClipboard)
        out.push_back(toggleEntry(ffi, QStringLiteral("Enable file copy and paste"),
                                  QStringLiteral("enable-file-copy-paste"), !viewOnly));
    if (desktop && keyboard && m.permission(QStringLiteral("clipboard"))) {
        TToggleMenu e =
            toggleEntry(ffi, QStringLiteral("Disable clipboard"), QStringLiteral("disable-clipboard"), !viewOnly);
        // In view-only mode the entry is shown ticked whatever the stored option says, and it has
        // no callback, so the stored option itself stays unchanged.
        if (viewOnly) e.value = true;
        out.push_back(e);
    }
    if (desktop && keyboard && !ffi.ffiModel().isPeerAndroid())
        out.push_back(toggleEntry(ffi, QStringLiteral("Lock after session end"),
                                  QStringLiteral("lock-after-session-end"), !viewOnly));
    if (pi.isSupportMultiUiSession) {
        RegistryTags tags(ffi.instance().registry());
        auto *privacy = tags.lookup<PrivacyModeState::Observable>(PrivacyModeState::tag(id));
        // No registered state is treated like an empty one: privacy mode counts as off and the
        // displays may be moved to other windows.
        const QString privacyOn = privacy ? (*privacy)() : QString();
        const bool displaysMayMove = privacyOn.isEmpty() || allowDisplaySwitchInPrivacyMode(ffi, pi, privacyOn);
        if (displaysMayMove && pi.displays.size() > 1 &&
            core.mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y"))
            out.push_back(
                {entryText(ffi, QStringLiteral("Show displays as individual windows")),
                 core.sessionGetDisplaysAsIndividualWindows(sid) == std::optional<QString>(QStringLiteral("Y")),
                 storeYesNo(ffi, [](VelmoraImpl &c, QUuid s, QString v) {
                     return c.sessionSetDisplaysAsIndividualWindows(s, v);
                 })});
        auto screensRead = ffi.instance().windowServices().getScreenRectList(false);
        const QList<QRectF> screens = co_await std::move(screensRead);
        // Past this point core, m and pi may point into a closed session, so the rest goes through
        // weak. The entries gathered so far are returned.
        if (!weak) co_return out;
        // With a single local screen there is nothing to spread the session over, so the entry is
        // left out.
        if (screens.size() > 1)
            out.push_back({entryText(*weak, QStringLiteral("Use all my displays for the remote session")),
                           coreOf(*weak).sessionGetUseAllMyDisplaysForTheRemoteSession(sid) ==
                               std::optional<QString>(QStringLiteral("Y")),
                           storeYesNo(*weak, [](VelmoraImpl &c, QUuid s, QString v) {
                               return c.sessionSetUseAllMyDisplaysForTheRemoteSession(s, v);
                           })});
    }
    const auto &format = weak->qualityMonitorModel().data().codecFormat;
    // The entry depends on the codec named by the monitor data, so it is left out until a format
    // is known and for formats other than AV1 and VP9. Flipping it makes the core choose the codec
    // again, so the new setting is taken into account.
    if (versionAtLeast(*weak, "1.2.4") && format &&
        (*format == QLatin1String("AV1") || *format == QLatin1String("VP9")))
        out.push_back({entryText(*weak, QStringLiteral("True color (4:4:4)")),
                       toggleValue(*weak, QStringLiteral("i444")),
                       flipOption(*weak, QStringLiteral("i444"),
                                  [](FFI &f) { return coreOf(f).sessionChangePreferCodec(f.sessionId()); })});
    co_return out;
}

// Needs no wait, so it returns the list directly and can use the session reference throughout.
// Without the keyboard permission the list is empty; in view-only mode the entries stay but lose
// their callbacks, except for relative mouse mode, which is left out.
std::vector<TToggleMenu> toolbarKeyboardToggles(FFI &ffi) {
    std::vector<TToggleMenu> out;
    FfiModel &m = ffi.ffiModel();
    if (!m.keyboard()) return out;
    const bool viewOnly = m.viewOnly;
    if (ffi.ffiModel().pi.platform != QLatin1String("Mac OS"))
        out.push_back(
            toggleEntry(ffi, QStringLiteral("Swap control-command key"), QStringLiteral("allow_swap_key"), !viewOnly));
    InputModel &input = ffi.inputModel();
    // Game mode holds the mouse itself: the entry waits until it is off.
    if (remoteDesktop(ffi) && !viewOnly && input.isRelativeMouseModeSupported() && !input.gameMode().busy()) {
        QPointer<FFI> weak(&ffi);
        // The mode itself is the value: a refused switch leaves it, and with
        // it the entry, as it was.
        out.push_back({entryText(ffi, QStringLiteral("Relative mouse mode")), input.relativeModeOn(),
                       [weak](std::optional<bool> v) {
                           // The wanted state is set, not flipped, so a record that has become out
                           // of date can't switch the mode the wrong way.
                           if (v && weak) weak->inputModel().setRelativeMouseMode(*v);
                       }});
    }
    // A peer without its own choice follows the user's default.
    QString wheel = coreOf(ffi).sessionGetReverseMouseWheelSync(ffi.sessionId()).value_or(QString());
    if (wheel.isEmpty()) wheel = coreOf(ffi).mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    // The fallback applies only to an empty value. A stored "N" for this peer therefore wins over
    // a default of "Y".
    const bool reverse = wheel == QLatin1String("Y");
    out.push_back({entryText(ffi, QStringLiteral("Reverse mouse wheel")), reverse,
                   viewOnly ? nullptr : storeYesNo(ffi, [](VelmoraImpl &c, QUuid s, QString v) {
                       return c.sessionSetReverseMouseWheel(s, v);
                   })});
    out.push_back(
        toggleEntry(ffi, QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse"), !viewOnly));
    return out;
}

} // namespace velmora::toolbar
