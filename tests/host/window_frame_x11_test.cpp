// Under X11 the frame's look is the window's theme-variant hint, kept across
// a new native window. Runs only on an X server (QT_QPA_PLATFORM=xcb).
#include "host_fixture.h"
#include "window_appearance.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora::host::testing {
namespace {

QByteArray themeVariant(QWidget &w) {
    Display *display = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom hint = XInternAtom(display, "_GTK_THEME_VARIANT", True);
    if (hint == None) return {};
    if (XGetWindowProperty(display, static_cast<::Window>(w.winId()), hint, 0, 64, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success ||
        !data)
        return {};
    QByteArray out(reinterpret_cast<const char *>(data), static_cast<int>(items));
    XFree(data);
    return out;
}

class WindowFrameX11 : public ::testing::TestWithParam<bool> {};

TEST_P(WindowFrameX11, ThemeVariantHintFollowsTheWindowAndSurvivesANewNativeWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    QWidget w;
    // A window with a layout has a QObject child before the hint keeper.
    if (GetParam()) (new QVBoxLayout(&w))->addWidget(new QLabel(QStringLiteral("content")));
    setWindowAppearance(w, WindowAppearance::dark); // before the native window exists
    w.show();
    EXPECT_EQ(themeVariant(w), "dark");
    setWindowAppearance(w, WindowAppearance::light);
    EXPECT_EQ(themeVariant(w), "light");
    setWindowAppearance(w, WindowAppearance::dark);
    // Changing the frame flags makes a new native window.
    w.setWindowFlag(Qt::FramelessWindowHint, true);
    w.show();
    EXPECT_EQ(themeVariant(w), "dark");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLayout, WindowFrameX11, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "WithLayout" : "Bare"; });

} // namespace
} // namespace velmora::host::testing
