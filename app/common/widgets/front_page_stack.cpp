#include "common/widgets/front_page_stack.h"

#include <QLayoutItem>

namespace velmora {
namespace {

QSize grown(QSize size, const QMargins &m) { return size + QSize(m.left() + m.right(), m.top() + m.bottom()); }

} // namespace

FrontPageStack::FrontPageStack(QWidget *parent) : QStackedWidget(parent) {
    // The stack's size follows the page in front, so the layouts around it
    // ask again when another page comes forward.
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

// The page is measured as a layout would measure it (its size policy, its
// own minimum and maximum), plus the stack's frame.
QSize FrontPageStack::sizeHint() const {
    QWidget *page = currentWidget();
    return grown(page ? QWidgetItem(page).sizeHint() : QSize(0, 0), contentsMargins());
}

QSize FrontPageStack::minimumSizeHint() const {
    QWidget *page = currentWidget();
    return grown(page ? QWidgetItem(page).minimumSize() : QSize(0, 0), contentsMargins());
}

bool FrontPageStack::hasHeightForWidth() const {
    QWidget *page = currentWidget();
    return page && page->sizePolicy().hasHeightForWidth();
}

int FrontPageStack::heightForWidth(int width) const {
    QWidget *page = currentWidget();
    if (!page) return -1;
    const QMargins m = contentsMargins();
    const int h = QWidgetItem(page).heightForWidth(width - m.left() - m.right());
    return h < 0 ? h : h + m.top() + m.bottom();
}

} // namespace velmora
