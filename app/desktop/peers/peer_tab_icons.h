// The icons of the peer browser's tabs, drawn in the colour the tab bar
// gives them: a filled clock (Recent), a star (Favorites), a compass
// (Discovered), an address book and a pair of screens (Accessible devices).
#pragma once

#include <QByteArray>

namespace velmora {

// The SVG of a tab's icon; empty for an index that names no tab.
QByteArray peerTabIconSvg(int index);

} // namespace velmora
