// A stack of pages sized by the page in front only. A plain stacked widget
// measures every page it holds, so the text of pages nobody sees yet is laid
// out (and its fonts loaded) before the first picture; here a page behind is
// measured only once it comes to the front.
#pragma once

#include <QStackedWidget>

namespace velmora {

class FrontPageStack : public QStackedWidget {
public:
    explicit FrontPageStack(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
};

} // namespace velmora
