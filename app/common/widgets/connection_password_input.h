// The holder of a connection-password field.
#pragma once

#include <QWidget>

namespace velmora {

// Holds the connection-password field it is given.
class ConnectionPasswordInput : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionPasswordInput(QWidget *passwordField, QWidget *parent = nullptr);
    QWidget *field() const { return field_; }

private:
    QWidget *field_;
};

} // namespace velmora
