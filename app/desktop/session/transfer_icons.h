// The header icons of the transfer dock's card and the paste panel, drawn in
// the ink of the card they sit on: the style's own title-bar icons keep one
// colour and all but vanish on a dark card.
#pragma once

#include <QIcon>

class QWidget;

namespace velmora {

// The collapse action: a minus.
QIcon collapseIcon(const QWidget &on);
// The expand action of a collapsed panel.
QIcon expandIcon(const QWidget &on);

} // namespace velmora
