// Translated texts that follow a language change: the widget shows the
// translation of its key now and again whenever the window is asked to
// rebuild, so pages keep their state while their words change.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmora {

class AppInstance;

// Sets the label's or button's text to the translation of key now and on
// every rebuild of the window; suffix follows the translation. Other
// widgets get it as their tooltip.
void liveText(AppInstance &app, QWidget *widget, const QString &key, const QString &suffix = {});

// Runs refresh on every rebuild of the window while owner lives.
void onRebuild(AppInstance &app, QWidget *owner, std::function<void()> refresh);

} // namespace velmora
