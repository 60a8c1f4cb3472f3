// The devices this device trusts for incoming two-factor login: read from
// the core, shown in a table, and deleted one by one or all together.
#pragma once

#include "platform/rx.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <nlohmann/json_fwd.hpp>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QCheckBox;
class QTableWidget;

namespace velmora {

class AppInstance;
class VelmoraImpl;

struct TrustedDevice {
    QByteArray hwid;
    qint64 time = 0; // ms since the epoch, when the trust was given
    QString id;
    QString name;
    QString platform;

    // A trust lasts 90 days.
    static constexpr qint64 kTrustMs = 7'776'000'000;

    // Throws on a missing key or a value of another type.
    static TrustedDevice fromJson(const nlohmann::json &j);
    // The devices of the core's JSON list, newest first; what follows an
    // element that cannot be read is dropped (and the failure logged).
    static std::vector<TrustedDevice> parseList(const QString &json);
    static QCoro::Task<std::vector<TrustedDevice>> get(VelmoraImpl &core);

    // Whole days of trust left, as text; "0" once it ran out.
    QString daysRemaining(qint64 nowMs) const;
    QString daysRemaining() const;

    bool operator==(const TrustedDevice &) const = default;
};

using TrustedDeviceList = Rx<std::vector<TrustedDevice>>;
using TrustedDeviceSelection = Rx<QList<QByteArray>>; // the hwid values ticked

// The table of the trusted-device dialog: a check box per row and one in
// the header that selects every device.
class TrustedDevicesTable : public QWidget {
    Q_OBJECT
public:
    TrustedDevicesTable(AppInstance &app, std::shared_ptr<TrustedDeviceList> devices,
                        std::shared_ptr<TrustedDeviceSelection> selected, QWidget *parent = nullptr);

    QTableWidget *table() const { return table_; }
    QCheckBox *selectAll() const { return all_; }

private:
    void fill();
    void paintSelection();

    std::shared_ptr<TrustedDeviceList> devices_;
    std::shared_ptr<TrustedDeviceSelection> selected_;
    QTableWidget *table_;
    QCheckBox *all_;
    bool painting_ = false;
};

QWidget *trustedDevicesTable(AppInstance &app, std::shared_ptr<TrustedDeviceList> devices,
                             std::shared_ptr<TrustedDeviceSelection> selected);
QCoro::Task<void> manageTrustedDeviceDialog(AppInstance &app);
void confrimDeleteTrustedDevicesDialog(AppInstance &app, std::shared_ptr<TrustedDeviceList> devices,
                                       std::shared_ptr<TrustedDeviceSelection> selected);

} // namespace velmora
