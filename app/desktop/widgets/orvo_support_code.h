// The support-code button: shows a support code of the member service or of
// the connection, so that the user can copy it and give it to customer
// service.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

// A text button labelled "客服代碼：" and the code, with a copy icon. Pressing
// it writes the code to the clipboard as plain text and tells the user in a
// brief notice whether that worked (only while the button is still shown
// inside a window).
class SupportCodeButton : public QPushButton {
    Q_OBJECT
public:
    explicit SupportCodeButton(const QString &code, QWidget *parent = nullptr);
    const QString &code() const { return code_; }

private:
    QCoro::Task<void> copy();

    QString code_;
};

// The status pill of the portal screens: a dot and a label in the tone's
// colour (orvoTone) on a 12 % tint of it.
class OrvoTag : public QWidget {
    Q_OBJECT
public:
    OrvoTag(QString label, QColor baseTone, QWidget *parent = nullptr);
    const QString &label() const { return label_; }
    // Shows another label or tone (a card's pill follows its computer).
    void set(const QString &label, const QColor &baseTone);
    // The colour of dot and label for the look it is shown with.
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString label_;
    QColor base_;
};

} // namespace velmora
