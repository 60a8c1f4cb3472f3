// The icons of the peer browser's tools, as SVG whose paths are drawn in
// "currentColor", so that a button can tint them for the look it is in.
#pragma once

#include <QByteArray>

namespace velmora {

enum class PeerToolIcon {
    search,
    close,
    select,
    gridLayout,
    tileLayout,
    listLayout,
    sort,
    refresh,
    tag,
    remove,
    star,
    addressBook,
    selectAll,
    more,
    visibility,
    visibilityOff,
    info,
    cloudOff,
    edit,
    security,
    person,
    deviceGroup
};

const QByteArray &peerToolIcon(PeerToolIcon icon);

} // namespace velmora
