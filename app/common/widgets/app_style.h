// The process's widget style: the toolkit's style with the app's tooltip
// delay and scroll-bar size. Colours come from each window's palette, so one
// style serves light and dark windows alike.
#pragma once

#include <QProxyStyle>

namespace velmora {

class VelmoraStyle : public QProxyStyle {
    Q_OBJECT
public:
    VelmoraStyle();
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

// Installs the style once per process (the toolkit owns it afterwards).
void installAppStyle();

} // namespace velmora
