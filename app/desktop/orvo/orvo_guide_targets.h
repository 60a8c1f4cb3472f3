// The elements the guided tour points at, found by key: one registry per
// portal page, shared by its dashboard, its sign-in view and the tour.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>

namespace velmora {

// Marks one element on screen so the tour can find where it is.
class OrvoGuideTarget {
public:
    explicit OrvoGuideTarget(QString label) : label_(std::move(label)) {}
    const QString &label() const { return label_; }
    // The element built with this handle (the latest one).
    void attach(QWidget *element) { element_ = element; }
    QWidget *element() const { return element_; }

private:
    QString label_;
    QPointer<QWidget> element_;
};

// The process-wide handle meant for the main window's tab bar.
OrvoGuideTarget &orvoGuideTabBarKey();

class OrvoGuideTargets {
public:
    // The same handle for a key every time; "tabs" is the tab bar's.
    OrvoGuideTarget &operator[](const QString &key);

private:
    std::map<QString, std::unique_ptr<OrvoGuideTarget>> targets_;
};

} // namespace velmora
