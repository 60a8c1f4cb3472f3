// The entries of the session toolbar's menus as plain records, and the
// builders that read the session's state when a menu builds and say which
// entries apply: view style, image quality, codec, cursor, display and
// keyboard toggles. The menus turn the records into their item classes.
#pragma once

#include <QIcon>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class FFI;
struct PeerInfo;

namespace toolbar {

// An action; no action means disabled; a divider record stands for a line.
struct TTextMenu {
    QString label;
    std::function<void()> onPressed;
    QIcon trailingIcon;
    bool divider = false;
    // A label that follows a value while the menu is open; wins over label.
    std::function<QWidget *()> child;
    // Pressing the trailing icon runs this before the entry's own action.
    std::function<void()> onTrailingPressed;
};

// An on/off entry; no callback means disabled. Callbacks ignore an absent state.
struct TToggleMenu {
    QString label;
    std::optional<bool> value;
    std::function<void(std::optional<bool>)> onChanged;
};

// One choice of a group; no callback means disabled.
struct TRadioMenu {
    QString label;
    QString value;
    QString groupValue;
    std::function<void(std::optional<QString>)> onChanged;
};

// The window's translation of an English key.
QString entryText(FFI &ffi, const QString &key);
// Whether the peer's version is at least version; false until the peer told it.
bool versionAtLeast(FFI &ffi, const char *version);

QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(FFI &ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(QString id, FFI &ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(FFI &ffi);
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString id, FFI &ffi);
QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString id, FFI &ffi);
std::vector<TToggleMenu> toolbarKeyboardToggles(FFI &ffi);

// The codecs a peer can send besides VP9, from its JSON object text; none
// (the reason in error) when the text is no object or a member no boolean.
struct AlternativeCodecs {
    bool vp8 = false, av1 = false, h264 = false, h265 = false;
};
std::optional<AlternativeCodecs> parseAlternativeCodecs(const QString &text, QString *error = nullptr);

} // namespace toolbar
} // namespace velmora
