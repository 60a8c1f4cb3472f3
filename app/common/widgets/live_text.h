// Words that follow a language change. A window's rebuild runs every hook
// hung on the widgets below it: labels, buttons, tooltips and placeholders
// take the new words in place, and views that keep their state outside
// their widgets build themselves again. Nothing is recreated that holds what
// the user did (typed text, selection, scroll position, a running session).
#pragma once

#include <QString>

#include <functional>

class QLineEdit;
class QObject;
class QWidget;

namespace velmora {

struct UiServices;

enum class TextSlot { text, toolTip, placeholder };

// Runs refresh at every rebuild of the window that holds owner, while owner
// lives.
void onRebuild(QObject *owner, std::function<void()> refresh);

// Shows make() in the widget's slot now and at every rebuild of its window.
// The text slot is a label's or a button's text.
void liveText(QWidget *widget, std::function<QString()> make, TextSlot slot = TextSlot::text);
// The translation of key, then suffix, as the text of a label or button.
void liveText(const UiServices &ui, QWidget *widget, const QString &key, const QString &suffix = {});
void liveToolTip(const UiServices &ui, QWidget *widget, const QString &key);
// A one-line or a plain multi-line field.
void livePlaceholder(const UiServices &ui, QWidget *field, const QString &key);

// Runs the hooks of root and of every object below it; hooks whose owner
// goes away meanwhile are skipped.
void runRebuildHooks(QObject *root);

} // namespace velmora
