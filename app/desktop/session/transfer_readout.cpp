/*
 * Shows a translucent panel in the lower left corner of its parent while the session's quality
 * monitor reports a clipboard file rate, and hides it when there is no rate. Each change signal of
 * the monitor leads to a rebuild, which reads rate, route and lost state afresh and rewrites all
 * three labels. Two free functions hold the formatting: one turns a rate into text, the other
 * picks an untranslated route key that the rebuild then translates.
 */
#include "desktop/session/transfer_readout.h"

#include "models/model.h"
#include "models/quality_monitor_model.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

QString transferRateText(std::optional<double> bytesPerSecond) {
    if (!bytesPerSecond || !std::isfinite(*bytesPerSecond) || *bytesPerSecond < 0) return QStringLiteral("—");
    static const char *const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
    double v = *bytesPerSecond;
    int divisions = 0;
    // At most three divisions, so the index stays inside the four units: 1536 becomes "1.5 KiB/s",
    // while 2 TiB/s stays at "2048.0 GiB/s".
    while (v >= 1024 && divisions < 3) {
        v /= 1024;
        ++divisions;
    }
    return QString::number(v, 'f', divisions == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(kUnits[divisions]);
}

std::optional<QString> transferRouteKey(std::optional<bool> direct, const QString &node, bool lost) {
    // A lost connection wins over whatever route was last known, and a direct one ignores the
    // node.
    if (lost) return QStringLiteral("Disconnected");
    if (!direct) return std::nullopt;
    if (*direct) return QStringLiteral("Direct Connection");
    if (node == QLatin1String("relay-a")) return QStringLiteral("Relay A");
    if (node == QLatin1String("relay-b")) return QStringLiteral("Relay B");
    return QStringLiteral("Relay Connection");
}

TransferReadout::TransferReadout(FFI &ffi, std::function<QString(const QString &)> translate, QWidget *parent)
    : QWidget(parent), ffi_(ffi), translate_(std::move(translate)) {
    setObjectName(QStringLiteral("transferReadout"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0, 0, 0, 170));
    // The labels are children without a palette of their own, so they inherit this white text.
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(2);
    auto label = [this, column](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        column->addWidget(l);
        return l;
    };
    title_ = label("transferReadoutTitle");
    route_ = label("transferReadoutRoute");
    speed_ = label("transferReadoutSpeed");
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    connect(&ffi.qualityMonitorModel(), &QualityMonitorModel::changed, this, [this] { rebuild(); });
    // A copy may already be running when the panel is made, so the state is read once without
    // waiting for a signal.
    rebuild();
}

// Answers an empty string while the panel is not on screen, since the label keeps the text of the
// last copy after hiding.
QString TransferReadout::routeText() const { return isVisible() ? route_->text() : QString(); }
QString TransferReadout::speedText() const { return isVisible() ? speed_->text() : QString(); }

void TransferReadout::rebuild() {
    const QualityMonitorModel &monitor = ffi_.qualityMonitorModel();
    const std::optional<double> rate = monitor.clipboardFileRate();
    if (!rate) {
        hide();
        return;
    }
    const std::optional<QString> key = transferRouteKey(monitor.direct(), monitor.node(), monitor.lost());
    title_->setText(translate_(QStringLiteral("Transfer file")));
    route_->setText(translate_(QStringLiteral("Current route")) + QStringLiteral(": ") +
                    (key ? translate_(*key) : QStringLiteral("—")));
    // Once the connection is lost, the last rate the monitor still holds is replaced by the dash.
    speed_->setText(translate_(QStringLiteral("Transfer speed")) + QStringLiteral(": ") +
                    transferRateText(monitor.lost() ? std::nullopt : rate));
    // The size has to follow the new texts before the move below, which uses height() to keep a 10
    // pixel gap to the parent's bottom edge.
    adjustSize();
    show();
    raise();
    if (parentWidget()) move(10, parentWidget()->height() - height() - 10);
}

} // namespace velmora
