// The strength of a new password, estimated and shown as three bars and a word.
#pragma once

#include "common/ui_services.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

namespace velmora {

class TextController;

// An estimate from 0 (weak) to 1 (strong).
double estimatePasswordStrength(const QString &password);

class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT
public:
    PasswordStrengthIndicator(const UiServices &services, std::shared_ptr<TextController> password,
                              QWidget *parent = nullptr);
    // The colours of the three bars and the word shown.
    QList<QColor> barColors() const;
    QString word() const;

private:
    void refresh();

    UiServices services_;
    std::shared_ptr<TextController> password_;
    QList<QWidget *> bars_;
    QLabel *word_;
};

} // namespace velmora
