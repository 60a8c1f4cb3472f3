// What the shared screens need of their window, and the words they show:
// translation of text keys and the message-text rule. Everything a screen
// needs from its window (translation, options, the browser, timers) comes
// in through UiServices, so screens of two windows never share state and
// tests can drive time by hand.
#pragma once

#include "platform/clock.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velmora {

class VelmoraImpl;

using TranslateFn = std::function<QString(const QString &)>;

// What the shared screens need of their window. Every function may be left
// empty; the defaults then do the harmless thing (texts stay as they are,
// options read empty, nothing is stored, no browser is opened).
struct UiServices {
    // The core's translation of a key, "" when it has none (the portal's
    // wording table is applied inside this function by its owner).
    TranslateFn coreTranslate;
    // The member portal's wording overrides, applied to every translated text.
    TranslateFn wording;
    std::function<QString(const QString &)> getLocalUiOption;
    std::function<QCoro::Task<void>(const QString &, const QString &)> setLocalUiOption;
    // Opens a URL in the system browser; only http(s) URLs ever reach it.
    std::function<void(const QUrl &)> openUrl;
    // Closes the window's current session tab.
    std::function<void()> closeConnection;
    // True in a port-forward window (its message boxes never close the tab).
    std::function<bool()> isPortForwardWindow;
    // Session options set by message boxes (session id, key, value).
    std::function<QCoro::Task<void>(const QString &, const QString &, const QString &)> sessionSetCommon;
    std::shared_ptr<UiClock> clock = makeQtUiClock();

    // The user-visible text of a key (see translate()).
    QString tr(const QString &key) const;
    UiClock &uiClock() const;

    // Services of a window bound to its core: translation for the given
    // locale, local UI options, session options and the system browser.
    static UiServices fromCore(VelmoraImpl &impl, const QString &localeName, TranslateFn wording = {});
};

// Turns an English text key into the user's language. A text beginning
// "Failed to" that holds ": " is translated piece by piece; a key the core
// does not know (answered "") stays as it is.
// The wording overrides, when given, apply after the core's translation.
QString translate(const QString &text, const TranslateFn &coreTranslate, const TranslateFn &wording = {});

// The message text of a message box: "Failed...: ..." piece by piece, a
// leading "..._tip" key apart from the rest, else the whole text.
QString translateMsgText(const QString &text, const TranslateFn &coreTranslate, const TranslateFn &wording = {});

// A translation key kept in a variable or a field until it is shown through
// tr(). Keys are written either directly in a translating call or through
// this marker, so that a check of the sources finds every key the app shows.
inline QString textKey(const char *key) { return QString::fromUtf8(key); }

// Opens the URL only when it is an http(s) URL with a host; answers whether
// it was handed to the browser.
bool openHttpUrl(const UiServices &services, const QString &url);

} // namespace velmora
