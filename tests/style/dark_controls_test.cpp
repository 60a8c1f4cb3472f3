// Unchecked check boxes and radio buttons in the dark look, as the app's
// style paints them: their outline stands out from the window behind them.
#include "common/theme.h"
#include "common/widgets/app_style.h"
#include "support/contrast.h"

#include <QCheckBox>
#include <QImage>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace velmora::testing {
namespace {

TEST(DarkControls, UncheckedBoxesAndRadiosStandOutFromTheWindow) {
    installAppStyle();
    const QPalette dark = MyTheme::darkTheme().palette;
    struct Case {
        const char *name;
        std::function<QWidget *()> make;
    };
    const Case cases[] = {
        {"check box", [] { return new QCheckBox(QStringLiteral("Remember password")); }},
        {"radio button", [] { return new QRadioButton(QStringLiteral("Scrollbar")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> w(c.make());
        w->setPalette(dark);
        w->setAutoFillBackground(true);
        w->resize(w->sizeHint());
        const QImage shot = w->grab().toImage();
        const QColor window = dark.color(QPalette::Window);
        // The strongest contrast along the indicator's row, at its middle.
        QStyleOptionButton o;
        o.initFrom(w.get());
        const QRect indicator = w->style()->subElementRect(
            qobject_cast<QCheckBox *>(w.get()) ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &o,
            w.get());
        double best = 1;
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            best = std::max(best, contrast(shot.pixelColor(x, indicator.center().y()), window));
        EXPECT_GE(best, 3.0);
    }
}

} // namespace
} // namespace velmora::testing
