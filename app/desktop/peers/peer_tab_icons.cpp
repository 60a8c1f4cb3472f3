/*
 * Holds one inline SVG for each peer tab and hands it out by tab index. The order of kIcons has to
 * match the tab indexes; an entry missing at the end would still compile and leave an empty icon.
 * The shapes are filled with currentColor, which leaves the colour to the code that renders them.
 */
#include "desktop/peers/peer_tab_icons.h"

#include "models/peer_tab_model.h"

namespace velmora {

namespace {

// Even-odd paths: the hands, the needle's ring and the book's figure are
// cut out of their shapes.
const QByteArray kIcons[kPeerTabCount] = {
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" fill="currentColor" )"
    R"(d="M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20zM11 6h2v5.5l3.8 2.3-1 1.7L11 12.6z"/></svg>)",
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" )"
    R"(d="M12 2.5l2.9 6.1 6.6.7-5 4.5 1.4 6.5L12 17l-5.9 3.3 1.4-6.5-5-4.5 6.6-.7z"/></svg>)",
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" fill="currentColor" )"
    R"(d="M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20zM12 4a8 8 0 1 1 0 16a8 8 0 1 1 0-16z)"
    R"(M16.6 7.4l-3 6.2-6.2 3 3-6.2zM12 11a1 1 0 1 0 0 2a1 1 0 1 0 0-2z"/></svg>)",
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" fill="currentColor" )"
    R"(d="M6 2h12a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z)"
    R"(M12 6.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5zM7.5 17c0-2.6 2-4 4.5-4s4.5 1.4 4.5 4z"/></svg>)",
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" )"
    R"(d="M2 3h14v2H4v9H2zM6 7h16v11h-6v2h2v1.5H10V20h2v-2H6z"/></svg>)",
};

} // namespace

// The range is checked before the array is read, so -1 or kPeerTabCount gives an empty array and
// the caller can keep another icon.
QByteArray peerTabIconSvg(int index) { return index >= 0 && index < kPeerTabCount ? kIcons[index] : QByteArray(); }

} // namespace velmora
