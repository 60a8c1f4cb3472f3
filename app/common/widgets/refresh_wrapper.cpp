#include "common/widgets/refresh_wrapper.h"

#include <QVBoxLayout>

namespace velmora {

RefreshWrapper::RefreshWrapper(std::function<QWidget *()> builder, QString windowLabel,
                               std::function<void()> updateSystemWindowTheme, QWidget *parent)
    : QWidget(parent), builder_(std::move(builder)), windowLabel_(std::move(windowLabel)),
      updateSystemWindowTheme_(std::move(updateSystemWindowTheme)) {
    setObjectName(QStringLiteral("refreshWrapper"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    view_ = builder_ ? builder_() : nullptr;
    if (view_) l->addWidget(view_);
}

RefreshWrapper *RefreshWrapper::of(QWidget *context) {
    for (QWidget *w = context; w; w = w->parentWidget())
        if (auto *r = qobject_cast<RefreshWrapper *>(w)) return r;
    qDebug().noquote() << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
    return nullptr;
}

void RefreshWrapper::rebuild() {
    qDebug().noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====").arg(windowLabel_);
    if (updateSystemWindowTheme_) updateSystemWindowTheme_();
    QWidget *old = view_;
    view_ = builder_ ? builder_() : nullptr;
    if (view_) layout()->addWidget(view_);
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

} // namespace velmora
