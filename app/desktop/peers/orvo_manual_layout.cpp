#include "desktop/peers/orvo_manual_layout.h"

#include <QVBoxLayout>

namespace velmora {

OrvoManualScope::OrvoManualScope(QWidget *subtree, QWidget *parent) : QWidget(parent), subtree_(subtree) {
    setObjectName(QStringLiteral("OrvoManualScope"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    if (subtree_) col->addWidget(subtree_);
}

bool OrvoManualScope::contains(const QWidget *place) {
    for (const QWidget *w = place; w; w = w->parentWidget())
        if (qobject_cast<const OrvoManualScope *>(w)) return true;
    return false;
}

} // namespace velmora
