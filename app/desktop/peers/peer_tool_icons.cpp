/*
 * Builds the SVG bytes of the tool icons once and hands them out by reference. svgOf wraps bare
 * path data in a common 24 by 24 frame, icons() keeps the results in a map that lives as long as
 * the program, and peerToolIcon looks one up by its key. The star and address book entries come
 * from the tab icons instead, so a glyph changed there changes here as well. Callers get markup,
 * not a drawn image.
 */
#include "desktop/peers/peer_tool_icons.h"

#include "common/small_functions.h"
#include "desktop/peers/peer_tab_icons.h"

#include <map>

namespace velmora {

namespace {

// Joins the path data in as it stands, with no escaping, so it must be plain path commands without
// quotes or angle brackets. Its coordinates are read in the 24 by 24 view box: a glyph drawn for a
// larger grid, such as 48 by 48, would be cut off at the frame.
QByteArray svgOf(const char *path) {
    // The first raw string ends with the quote that opens the d attribute, and the last one starts
    // with the quote that closes it. Dropping either breaks the markup of the icons built here.
    return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d=")") + path +
           QByteArray(R"(" fill="currentColor"/></svg>)");
}

// Returns the one table of icons, filled on the first call and only read after that. As a local
// static it is built under the language's own guard, so two threads asking at once still get a
// single table. Building it late also means that peerTabIconSvg runs when the first icon is asked
// for, not as part of this file's own static setup.
const std::map<PeerToolIcon, QByteArray> &icons() {
    // A new PeerToolIcon value needs an entry here, as nothing at compile time ties the enum to
    // the table. If a key were listed twice, the first entry would win, since the map ignores
    // later duplicates.
    static const std::map<PeerToolIcon, QByteArray> all = {
        {PeerToolIcon::search, svgOf("M15.5 14h-.79l-.28-.27A6.47 6.47 0 0 0 16 9.5 6.5 6.5 0 1 0 9.5 16c1.61 0 "
                                     "3.09-.59 4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5zm-6 0C7.01 14 5 11.99 5 "
                                     "9.5S7.01 5 9.5 5 14 7.01 14 9.5 11.99 14 9.5 14z")},
        {PeerToolIcon::close, svgOf("M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 "
                                    "19 19 17.59 13.41 12z")},
        {PeerToolIcon::select, svgOf("M19 3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.11 0 2-.9 2-2V5c0-1.1-.89-2-2-"
                                     "2zm0 16H5V5h14v14zM17.99 9l-1.41-1.42-6.59 6.59-2.58-2.57-1.42 1.41 4 3.99z")},
        {PeerToolIcon::gridLayout, svgOf("M3 3v8h8V3H3zm6 6H5V5h4v4zm-6 4v8h8v-8H3zm6 6H5v-4h4v4zm4-16v8h8V3h-"
                                         "8zm6 6h-4V5h4v4zm-6 4v8h8v-8h-8zm6 6h-4v-4h4v4z")},
        {PeerToolIcon::tileLayout, svgOf("M20 13H3c-.55 0-1 .45-1 1v6c0 .55.45 1 1 1h17c.55 0 1-.45 1-1v-6c0-.55-"
                                         ".45-1-1-1zm0-10H3c-.55 0-1 .45-1 1v6c0 .55.45 1 1 1h17c.55 0 1-.45 1-"
                                         "1V4c0-.55-.45-1-1-1z")},
        {PeerToolIcon::listLayout,
         svgOf("M3 14h4v-4H3v4zm0 5h4v-4H3v4zM3 9h4V5H3v4zm5 5h13v-4H8v4zm0 5h13v-4H8v4zM8 5v4h13V5H8z")},
        {PeerToolIcon::sort, svgOf("M4 18h4a1 1 0 0 0 0-2H4a1 1 0 0 0 0 2zM3 7a1 1 0 0 0 1 1h16a1 1 0 0 0 0-2H4a1 1 0 "
                                   "0 0-1 1zm1 6h10a1 1 0 0 0 0-2H4a1 1 0 0 0 0 2z")},
        {PeerToolIcon::refresh, svgOf("M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 "
                                      "0 6.84-2.55 7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-"
                                      "6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z")},
        {PeerToolIcon::tag, svgOf("M21.41 11.58l-9-9C12.05 2.22 11.55 2 11 2H4c-1.1 0-2 .9-2 2v7c0 .55.22 1.05.59 "
                                  "1.42l9 9c.36.36.86.58 1.41.58.55 0 1.05-.22 1.41-.59l7-7c.37-.36.59-.86.59-1.41 0-"
                                  ".55-.23-1.06-.59-1.42zM5.5 7C4.67 7 4 6.33 4 5.5S4.67 4 5.5 4 7 4.67 7 5.5 6.33 7 "
                                  "5.5 7z")},
        {PeerToolIcon::remove, svgOf("M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z")},
        // The same glyphs as the lists' tabs.
        {PeerToolIcon::star, peerTabIconSvg(int(PeerTabIndex::fav))},
        {PeerToolIcon::addressBook, peerTabIconSvg(int(PeerTabIndex::ab))},
        {PeerToolIcon::selectAll,
         svgOf("M3 5h2V3c-1.1 0-2 .9-2 2zm0 8h2v-2H3v2zm4 8h2v-2H7v2zM3 9h2V7H3v2zm10-6h-2v2h2V3zm6 0v2h2c0-1.1-.9-"
               "2-2-2zM5 21v-2H3c0 1.1.9 2 2 2zm-2-4h2v-2H3v2zM9 3H7v2h2V3zm2 18h2v-2h-2v2zm8-8h2v-2h-2v2zm0 8c1.1 0 "
               "2-.9 2-2h-2v2zm0-12h2V7h-2v2zm0 8h2v-2h-2v2zm-4 4h2v-2h-2v2zm0-16h2V3h-2v2zM7 "
               "17h10V7H7v10zm2-8h6v6H9V9z")},
        {PeerToolIcon::more,
         svgOf("M5 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm7 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm7 0a2 2 0 1 0 0 "
               "4 2 2 0 0 0 0-4z")},
        {PeerToolIcon::visibility, svgOf("M12 4.5C7 4.5 2.73 7.61 1 12c1.73 4.39 6 7.5 11 7.5s9.27-3.11 11-7.5c-1.73-"
                                         "4.39-6-7.5-11-7.5zM12 17a5 5 0 1 1 0-10 5 5 0 0 1 0 10zm0-8a3 3 0 1 0 0 6 3 "
                                         "3 0 0 0 0-6z")},
        {PeerToolIcon::visibilityOff,
         svgOf(
             "M12 7a5 5 0 0 1 5 5c0 .65-.13 1.26-.36 1.83l2.92 2.92A11.8 11.8 0 0 0 23 12c-1.73-4.39-6-7.5-11-7.5-1.4 "
             "0-2.74.25-3.98.7l2.16 2.16C10.74 7.13 11.35 7 12 7zM2 4.27l2.28 2.28.46.46A11.8 11.8 0 0 0 1 12c1.73 "
             "4.39 6 7.5 11 7.5 1.55 0 3.03-.3 4.38-.84l.42.42L19.73 22 21 20.73 3.27 3 2 4.27zM7.53 9.8l1.55 "
             "1.55A2.8 2.8 0 0 0 9 12a3 3 0 0 0 3 3c.22 0 .44-.03.65-.08l1.55 1.55A5 5 0 0 1 7 "
             "12c0-.79.2-1.53.53-2.2z")},
        {PeerToolIcon::info, svgOf("M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2v6zm0-8h-2V7h2v2z")},
        {PeerToolIcon::cloudOff,
         svgOf(
             "M19.35 10.04A7.49 7.49 0 0 0 12 4c-1.48 0-2.85.43-4.01 1.17l1.46 1.46A5.5 5.5 0 0 1 17.5 11v.5H19a3 3 0 "
             "0 1 1.13 5.78l1.45 1.45A5 5 0 0 0 19.35 10.04zM3 5.27l2.75 2.74A6 6 0 0 0 6 20h11.73l2 2L21 20.73 4.27 "
             "4 3 5.27zM7.73 10l8 8H6a4 4 0 0 1 0-8h1.73z")},
        {PeerToolIcon::edit, svgOf("M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04a1 1 0 0 0 0-1.41l-2.34-"
                                   "2.34a1 1 0 0 0-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z")},
        {PeerToolIcon::security,
         svgOf("M12 1L3 5v6c0 5.55 3.84 10.74 9 12 5.16-1.26 9-6.45 9-12V5l-9-4zm0 10.99h7c-.53 "
               "4.12-3.28 7.79-7 8.94V12H5V6.3l7-3.11v8.8z")},
        {PeerToolIcon::person, svgOf("M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-"
                                     "8-4z")},
        {PeerToolIcon::deviceGroup,
         svgOf("M5 3h4a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zm10 0h4a2 "
               "2 0 0 1 2 2v4a2 2 0 0 1-2 2h-4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zM5 13h4a2 2 0 0 1 "
               "2 2v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2zm10 0h4a2 2 0 0 1 2 2v4a2 "
               "2 0 0 1-2 2h-4a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2z")},
    };
    // The map is const from here on, so references to its values stay good until statics are
    // destroyed at exit.
    return all;
}

} // namespace

// Uses at(), which throws std::out_of_range for a value without an entry. The reference points
// into the static table, so a caller may hold on to it without a copy.
const QByteArray &peerToolIcon(PeerToolIcon icon) { return icons().at(icon); }

} // namespace velmora
