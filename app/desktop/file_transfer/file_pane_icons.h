// The icons of a file pane's toolbar and location bar, drawn in one colour.
#pragma once

#include <QColor>
#include <QIcon>

namespace velmora {

enum class PaneIcon {
    back,
    parent,
    refresh,
    home,
    newFolder,
    remove,
    more,
    search,
    close,
    folder,
    dropDown,
    chevronRight,
    arrowLeft,
    arrowRight,
    done,
    transfer,
    moveFile
};

QIcon paneIcon(PaneIcon icon, const QColor &color);

} // namespace velmora
