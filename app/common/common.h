// Shared services every screen uses to talk to the user: translation of text
// keys, message boxes, the dialog button, count-down buttons and toasts.
// Everything a screen needs from its window (translation, options, the
// browser, timers) comes in through UiServices, so screens of two windows
// never share state and tests can drive time by hand.
#pragma once

#include "platform/clock.h"

#include <QColor>
#include <QIcon>
#include <QPointF>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class VelmoraImpl;
class OverlayDialogManager;

// ---------------------------------------------------------------- time

// Runs an action once, a fixed time after the last call of run().
class Debouncer {
public:
    Debouncer(std::shared_ptr<UiClock> clock, int delayMs, std::function<void()> action);
    void run();
    bool isPending() const { return timer_->isActive(); }

private:
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    int delayMs_;
};

// ---------------------------------------------------------------- services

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

// True when the palette is a dark one (used for mask and toast shades).
bool isDarkPalette(const QPalette &palette);

// Runs apply(dark) once the widget knows the palette it is shown with, and
// again whenever it turns from light to dark or back (widgets are often
// made before they have a parent, so their palette is not known yet).
void followPaletteDarkness(QWidget *widget, std::function<void(bool dark)> apply);

// An icon drawn from an SVG text, with "currentColor" replaced by the colour.
QIcon svgIcon(const QByteArray &svg, const QColor &color);
QPixmap svgPixmap(const QByteArray &svg, const QColor &color, int size, qreal dpr = 1.0);

// ---------------------------------------------------------------- buttons

struct DialogButtonOptions {
    QIcon icon{};
    bool isOutline = false;
    QString styleSheet{}; // extra style of the button
};

// A dialog button with the translated label: outlined or filled, disabled
// when there is no action.
QPushButton *dialogButton(const UiServices &services, const QString &label, std::function<void()> onPressed,
                          const DialogButtonOptions &options = {}, QWidget *parent = nullptr);

// An outlined button whose label counts down once a second ("OK (5s)") and,
// with submitOnTimeout, presses itself once after reaching zero. It can be
// pressed at any time while it has an action.
class CountDownButton : public QPushButton {
    Q_OBJECT
public:
    CountDownButton(const UiServices &services, QString text, std::function<void()> onPressed, int submitTimeout,
                    bool submitOnTimeout, QWidget *parent = nullptr);
    int count() const { return count_; }
    // Replaces the action; an empty action disables the button.
    void setOnPressed(std::function<void()> onPressed);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void tick();
    void updateLabel();

    UiServices services_;
    QString text_;
    std::function<void()> onPressed_;
    int count_;
    bool submitOnTimeout_;
    bool everShown_ = false;
    std::unique_ptr<UiTimer> timer_;
};

// ---------------------------------------------------------------- message boxes

struct MsgBoxOptions {
    std::function<void(OverlayDialogManager &, const QString &sessionId, bool forceRelay)> reconnect;
    std::optional<int> reconnectTimeout; // seconds
    std::function<void()> onSubmit;
    std::optional<int> submitTimeout; // seconds
};

// Shows a typed message box (type words such as "custom-nocancel-info") on
// the manager, after closing every dialog it shows.
void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options = {});

// A plain dialog with a translated title, the given content and buttons;
// Escape closes it, Enter does nothing.
void msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, std::function<QWidget *()> content,
                  std::function<std::vector<QWidget *>(std::function<void()> close)> buttons);

enum class MsgBoxIcon { None, Cancel, Success, Wait, Admin, Info };
MsgBoxIcon msgboxIcon(const QString &type);
QColor msgboxColor(const QString &type);

// The body of a message box: type icon, title and message.
QWidget *msgboxContent(const UiServices &services, const QString &type, const QString &title, const QString &text,
                       QWidget *parent = nullptr);

// A selectable text whose web links can be clicked; everything else is
// shown as plain text.
QWidget *createDialogContent(const UiServices &services, const QString &text, QWidget *parent = nullptr);

// ---------------------------------------------------------------- toasts

struct ToastOptions {
    int durationMs = 3000;
    // A turning busy indicator instead of the text.
    bool busy = false;
    // A click takes the toast away; otherwise the mouse passes through it.
    bool clickCloses = false;
    // Takes away the toast the window shows, so that one notice stands at a time.
    bool replace = false;
    // Drawn in red.
    bool error = false;
    // From -1 to 1 on each axis (0, 0.8: centred, low).
    QPointF alignment{0.0, 0.8};
    // The colour of the text; the look's toast colour when none.
    QColor textColor{};
};

// Shows a short notice over the window for 3 seconds, ignoring the mouse.
// The alignment runs from -1 to 1 on each axis (0, 0.8: centred, low).
// Without a window the toast is dropped. The text is shown as it is, in the
// given colour (a warning's red) or the look's toast colour when none.
void showToast(QWidget *window, const UiServices &services, const QString &text, QPointF alignment = {0.0, 0.8},
               QColor textColor = {});
// The same with the duration, look and behaviour chosen.
void showToast(QWidget *window, const UiServices &services, const QString &text, const ToastOptions &options);

} // namespace velmora
