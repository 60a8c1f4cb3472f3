// The About tab's diagnostic block: it gathers basic facts about this
// machine and the app into a plain-text report and puts it on the clipboard
// for the user to paste to customer support. Nothing is sent anywhere.
#pragma once

#include "common/ui_services.h"
#include "native/linux_support_facts.h"

#include <QSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace velmora {

using SupportFieldReader = std::function<QCoro::Task<SupportFacts>()>;

// The report: a heading, one "name：value" line per fact of the app, this
// machine and the window, and the closing privacy note. Each value has its
// control characters blanked, is trimmed, cut to 300 characters, and reads
// "未取得" when empty or missing.
QString tarrowSupportReport(bool dark, const QString &buildDate, const SupportFacts &facts, QSize physicalSize,
                            const QString &versionLabel, double devicePixelRatio);

class TarrowSupportInfo : public QWidget {
    Q_OBJECT
public:
    TarrowSupportInfo(const UiServices &services, QString versionLabel, QString buildDate, SupportFieldReader reader,
                      QWidget *parent = nullptr);

    QPushButton *copyButton() const { return button_; }
    bool busy() const { return busy_; }
    // The message under the button; empty until the first copy.
    QString message() const;

signals:
    // A copy ended (with the report on the clipboard or failed).
    void copyFinished();

private:
    QCoro::Task<void> copy();
    void showState();

    UiServices services_;
    QString versionLabel_;
    QString buildDate_;
    SupportFieldReader reader_;
    bool busy_ = false;
    std::optional<QString> message_;
    QPushButton *button_;
    QWidget *spinner_;
    QLabel *messageLabel_;
};

} // namespace velmora
