/*
 * Replaces a scroll area's whole content with what the subclass's build() lays out, either at once
 * or through a zero timer that merges repeated requests.
 */
#include "desktop/settings/settings_scroll_page.h"

#include "desktop/instance_services.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

SettingsScrollPage::SettingsScrollPage(AppInstance &app, QWidget *parent)
    : QScrollArea(parent), app_(app), services_(uiServicesOf(app)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

void SettingsScrollPage::rebuild() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before building, so a rebuild() requested from inside build() schedules another
        // turn instead of being dropped.
        scheduled_ = false;
        rebuildNow();
    });
}

void SettingsScrollPage::rebuildNow() {
    const int scrolled = verticalScrollBar()->value();
    if (QWidget *old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("SettingsPageContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(12);
    build(column);
    column->addStretch(1);
    setWidget(content);
    // setValue clamps to the new range, so shorter content ends at its bottom.
    verticalScrollBar()->setValue(scrolled);
}

} // namespace velmora
