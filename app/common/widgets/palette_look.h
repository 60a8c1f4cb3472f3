// What a widget's palette says: whether the look is dark, followed as it
// changes, and the dimmed colour of disabled text.
#pragma once

#include <QColor>
#include <QPalette>

#include <functional>
#include <optional>

class QWidget;

namespace velmora {

// True when the palette is a dark one (used for mask and toast shades).
bool isDarkPalette(const QPalette &palette);

// Runs apply(dark) once the widget knows the palette it is shown with, and
// again whenever it turns from light to dark or back (widgets are often
// made before they have a parent, so their palette is not known yet).
void followPaletteDarkness(QWidget *widget, std::function<void(bool dark)> apply);

// None when enabled; otherwise the look's title text colour at 60 %.
std::optional<QColor> disabledTextColor(const QWidget *context, bool enabled);

} // namespace velmora
