/*
 * A tool button with a plus icon that runs the function it was given when clicked.
 */
#include "common/widgets/add_button.h"

#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"

namespace velmora {

namespace {

const QByteArray kPlus =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 5v14M5 12h14" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>)";

} // namespace

AddButton::AddButton(const UiServices &services, std::function<void()> sendMainWindowOnTop, QWidget *parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("addButton"));
    // These equal the buttonIcon colours of TabbarTheme's dark and light sets; a change there is
    // needed here too if they are to match.
    followPaletteDarkness(
        this, [this](bool dark) { setIcon(svgIcon(kPlus, dark ? QColor(Qt::white) : QColor(0xFF606060))); });
    liveToolTip(services, this, QStringLiteral("New Connection"));
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    // The lambda holds its own copy of the function; an empty one makes a click do nothing instead
    // of throwing.
    connect(this, &QToolButton::clicked, this, [sendMainWindowOnTop] {
        if (sendMainWindowOnTop) sendMainWindowOnTop();
    });
}

} // namespace velmora
