#include "desktop/widgets/live_text.h"

#include "desktop/pages/connection_page.h"
#include "platform/app_instance.h"

#include <QAbstractButton>
#include <QLabel>

namespace velmora {

void liveText(AppInstance &app, QWidget *widget, const QString &key, const QString &suffix) {
    AppInstance *a = &app;
    auto apply = [a, widget, key, suffix] {
        const QString text = uiServicesOf(*a).tr(key) + suffix;
        if (auto *label = qobject_cast<QLabel *>(widget)) label->setText(text);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget)) button->setText(text);
        else widget->setToolTip(text);
    };
    apply();
    onRebuild(app, widget, apply);
}

void onRebuild(AppInstance &app, QWidget *owner, std::function<void()> refresh) {
    QObject::connect(&app, &AppInstance::rebuildRequested, owner, [refresh = std::move(refresh)] { refresh(); });
}

} // namespace velmora
