// A small readout over the remote view while the peer copies clipboard
// files: the route of the connection and the copy's rate, as the session's
// quality monitor reports them. It never takes the pointer.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace velmora {

class FFI;

// "—" for none, a value that is not finite or a negative one; otherwise
// bytes per second in B/s (no decimals) or KiB/s, MiB/s, GiB/s (one decimal).
QString transferRateText(std::optional<double> bytesPerSecond);

// The translation key of the route: "Disconnected" when lost, none while the
// kind of connection is unknown, then direct or the relay by its node.
std::optional<QString> transferRouteKey(std::optional<bool> direct, const QString &node, bool lost);

class TransferReadout : public QWidget {
    Q_OBJECT
public:
    TransferReadout(FFI &ffi, std::function<QString(const QString &)> translate, QWidget *parent = nullptr);
    QString routeText() const;
    QString speedText() const;

private:
    void rebuild();
    FFI &ffi_;
    std::function<QString(const QString &)> translate_;
    QLabel *title_;
    QLabel *route_;
    QLabel *speed_;
};

} // namespace velmora
