/*
 * Reads the core's JSON list of trusted devices, shows it in a table dialog and deletes the ticked
 * ones after a confirmation. The device list and the selection are two observable values held by
 * shared pointer, so the dialog, its table, the confirmation and a running deletion all work on
 * the same pair. Ticks go into the selection, and the subscriptions repaint the table from it. A
 * deletion tells the core first and changes the local list afterwards, so a call that throws
 * leaves the table as it was.
 */
#include "desktop/settings/trusted_devices.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/instance_services.h"
#include "desktop/settings/security_dialogs.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// Throws when the key is missing or its value is no string; both errors derive from
// std::exception, which parseList catches.
QString textOf(const nlohmann::json &j, const char *key) {
    return QString::fromStdString(j.at(key).get<std::string>());
}

} // namespace

// The id arrives as an array of numbers, one per byte: [1, 255] becomes the two bytes 01 FF.
// deleteSelected writes the same form back.
TrustedDevice TrustedDevice::fromJson(const nlohmann::json &j) {
    TrustedDevice d;
    for (const auto &b : j.at("hwid")) {
        const int v = b.get<int>();
        // Checked before the cast, since char(v) would fold 256 to 0 and yield the id of another
        // device.
        if (v < 0 || v > 255) throw std::out_of_range("hwid byte out of range");
        d.hwid.append(char(v));
    }
    d.time = j.at("time").get<qint64>();
    d.id = textOf(j, "id");
    d.name = textOf(j, "name");
    d.platform = textOf(j, "platform");
    return d;
}

std::vector<TrustedDevice> TrustedDevice::parseList(const QString &json) {
    std::vector<TrustedDevice> devices;
    // An empty answer means no devices. It returns early because parsing it would throw and log a
    // failure.
    if (json.isEmpty()) return devices;
    try {
        const nlohmann::json list = nlohmann::json::parse(json.toStdString());
        // Valid JSON that is no array gives an empty list without a log line.
        if (list.is_array())
            for (const auto &element : list) {
                if (!element.is_object()) throw std::runtime_error("a trusted device is no object");
                devices.push_back(fromJson(element));
            }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to read the trusted devices:" << QString::fromUtf8(e.what());
    }
    // Runs after a failure too, so the devices read before it are still shown in order. Being
    // stable, the sort keeps the core's order for equal times.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
    return devices;
}

QCoro::Task<std::vector<TrustedDevice>> TrustedDevice::get(VelmoraImpl &core) {
    co_return parseList(co_await core.mainGetTrustedDevices());
}

// Rounds to the nearest day instead of cutting off: 129,600,000 ms left is 1.5 days and reads "2",
// while 36,000,000 ms, ten hours, already reads "0". A trust given just now reads "90". Taking the
// time as an argument makes the result independent of the clock.
QString TrustedDevice::daysRemaining(qint64 nowMs) const {
    const qint64 remaining = time + kTrustMs - nowMs;
    if (remaining < 0) return QStringLiteral("0");
    return QString::number(std::llround(double(remaining) / 86'400'000.0));
}

QString TrustedDevice::daysRemaining() const { return daysRemaining(QDateTime::currentMSecsSinceEpoch()); }

// Both lists are shared with the caller. The table keeps no copy of them: user input is written to
// the selection, and what is on screen is painted from the two values.
TrustedDevicesTable::TrustedDevicesTable(AppInstance &app, std::shared_ptr<TrustedDeviceList> devices,
                                         std::shared_ptr<TrustedDeviceSelection> selected, QWidget *parent)
    : QWidget(parent), devices_(std::move(devices)), selected_(std::move(selected)) {
    setObjectName(QStringLiteral("TrustedDevicesTable"));
    const UiServices services = uiServicesOf(app);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    // Column 0 holds the check boxes and has no label, as the select-all box covers its header;
    // fill() puts the four texts in columns 1 to 4.
    table_ = new QTableWidget(0, 5, this);
    table_->setHorizontalHeaderLabels({QString(), services.tr(QStringLiteral("Platform")),
                                       services.tr(QStringLiteral("ID")), services.tr(QStringLiteral("Username")),
                                       services.tr(QStringLiteral("Days remaining"))});
    table_->verticalHeader()->hide();
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setMinimumHeight(160);
    col->addWidget(table_);
    // The select-all box sits in the header over the first column.
    all_ = new QCheckBox(table_->horizontalHeader());
    all_->setObjectName(QStringLiteral("SelectAllTrustedDevices"));
    all_->move(6, 3);
    table_->horizontalHeader()->resizeSection(0, 32);
    // Uses clicked, which Qt emits for the user's action but not for setChecked(), so
    // paintSelection() can update this box without rewriting the selection.
    connect(all_, &QCheckBox::clicked, this, [this](bool on) {
        QList<QByteArray> all;
        if (on)
            for (const auto &d : devices_->value()) all << d.hwid;
        selected_->set(all);
    });
    // itemChanged also fires for changes made by code, so painting_ tells those from the user's
    // ticks. Without it, painting the boxes would write to the selection, which in turn paints the
    // boxes.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (painting_ || item->column() != 0) return;
        const size_t row = size_t(item->row());
        // Rows map to devices by position, so a row beyond the current list has no device and is
        // ignored.
        if (row >= devices_->value().size()) return;
        const QByteArray hwid = devices_->value()[row].hwid;
        // Edits a copy and hands it back through set(), the path by which subscribers such as the
        // Delete button hear of the change.
        QList<QByteArray> now = selected_->value();
        if (item->checkState() == Qt::Checked) {
            if (!now.contains(hwid)) now << hwid;
        } else {
            now.removeAll(hwid);
        }
        selected_->set(now);
    });
    // A new device list rebuilds the rows, while a new selection only repaints the check marks.
    // The direct fill() below paints the state that is there already.
    devices_->subscribe(this, [this](const std::vector<TrustedDevice> &) { fill(); });
    selected_->subscribe(this, [this](const QList<QByteArray> &) { paintSelection(); });
    fill();
}

// Rebuilds each row from the device list; setItem() deletes the item it replaces. The days left
// are worked out here, so they stand still until the next fill.
void TrustedDevicesTable::fill() {
    painting_ = true;
    const auto &devices = devices_->value();
    table_->setRowCount(int(devices.size()));
    for (int r = 0; r < int(devices.size()); ++r) {
        const TrustedDevice &d = devices[size_t(r)];
        auto *box = new QTableWidgetItem;
        box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        table_->setItem(r, 0, box);
        const QString cells[] = {d.platform, d.id, d.name, d.daysRemaining()};
        for (int c = 0; c < 4; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setFlags(Qt::ItemIsEnabled);
            table_->setItem(r, c + 1, item);
        }
    }
    // Cleared before paintSelection(), which raises and lowers the flag itself.
    painting_ = false;
    paintSelection();
}

void TrustedDevicesTable::paintSelection() {
    painting_ = true;
    const auto &devices = devices_->value();
    const QList<QByteArray> &selected = selected_->value();
    // Bounded by both the rows and the devices, because the selection can be repainted while the
    // two counts differ.
    for (int r = 0; r < table_->rowCount() && r < int(devices.size()); ++r)
        if (QTableWidgetItem *box = table_->item(r, 0))
            box->setCheckState(selected.contains(devices[size_t(r)].hwid) ? Qt::Checked : Qt::Unchecked);
    // Ticked only when the selection is as long as the list: 3 of 3 ticks it, 2 of 3 does not. The
    // empty test keeps it unticked for an empty list, where 0 would equal 0.
    all_->setChecked(!selected.isEmpty() && selected.size() == qsizetype(devices.size()));
    painting_ = false;
}

QWidget *trustedDevicesTable(AppInstance &app, std::shared_ptr<TrustedDeviceList> devices,
                             std::shared_ptr<TrustedDeviceSelection> selected) {
    return new TrustedDevicesTable(app, std::move(devices), std::move(selected));
}

QCoro::Task<void> manageTrustedDeviceDialog(AppInstance &app) {
    OverlayDialogManager *dialogManager = &globalDialogManager(app);
    // Fetching the list suspends this coroutine, and the dialog manager may be gone when it
    // resumes; the guard is tested before the raw pointer is used again.
    QPointer<OverlayDialogManager> alive(dialogManager);
    auto devices = std::make_shared<TrustedDeviceList>(co_await TrustedDevice::get(app.platformFFI().ffiBind()));
    if (!alive) co_return;
    auto selected = std::make_shared<TrustedDeviceSelection>();
    const UiServices services = dialogManager->services();
    AppInstance *a = &app;

    // Captures by copy: the shared pointers keep both lists alive for the dialog after this
    // coroutine has returned.
    OverlayDialogManager::Builder<bool> builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                      QWidget *) -> QWidget * {
        QWidget *table = trustedDevicesTable(*a, devices, selected);
        table->setMinimumWidth(480);
        auto *remove = dialogButton(services, QStringLiteral("Delete"), [a, devices, selected] {
            confrimDeleteTrustedDevicesDialog(*a, devices, selected);
        });
        remove->setObjectName(QStringLiteral("DeleteTrustedDevicesButton"));
        // Delete can be pressed only while something is ticked. Called once by hand for the state
        // at opening, then on each change of the selection.
        auto enable = [remove](const QList<QByteArray> &s) { remove->setEnabled(!s.isEmpty()); };
        enable(selected->value());
        selected->subscribe(remove, enable);
        auto *closeButton = dialogButton(
            services, QStringLiteral("Close"), [close] { close(std::nullopt); },
            DialogButtonOptions{.isOutline = true});
        closeButton->setObjectName(QStringLiteral("CloseTrustedDevicesButton"));
        CustomAlertDialog::Options options;
        options.title = CustomAlertDialog::titleLabel(services, QStringLiteral("Manage trusted devices"));
        options.content = table;
        options.actions = {remove, closeButton};
        options.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(options);
    };
    auto shown = dialogManager->show<bool>(std::move(builder));
    // Nobody needs the dialog's answer, so its task is run detached. The lambda captures nothing
    // and takes the task as a parameter, which lives in the coroutine frame after the lambda
    // itself is gone.
    runDetached(
        [](QCoro::Task<std::optional<bool>> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(shown)),
        QStringLiteral("trusted devices: "));
}

namespace {

// The shared pointers are taken by value so that the lists outlive the wait for the core, even if
// the dialog closes meanwhile.
QCoro::Task<void> deleteSelected(VelmoraImpl *core, std::shared_ptr<TrustedDeviceList> devices,
                                 std::shared_ptr<TrustedDeviceSelection> selected) {
    // A copy, so ticks changed during the wait do not alter which devices are removed from the
    // local list.
    const QList<QByteArray> chosen = selected->value();
    if (chosen.isEmpty()) co_return;
    // Equal counts stand for "everything is selected", which takes the core's single clear call
    // instead of a list of ids.
    if (chosen.size() == qsizetype(devices->value().size())) {
        co_await core->mainClearTrustedDevices();
        devices->set({});
    } else {
        nlohmann::json hwids = nlohmann::json::array();
        for (const QByteArray &h : chosen) {
            nlohmann::json bytes = nlohmann::json::array();
            // Goes through uchar because char may be signed: byte FF must be written as 255, not
            // -1, to stay in the range fromJson accepts.
            for (char c : h) bytes.push_back(int(uchar(c)));
            hwids.push_back(bytes);
        }
        co_await core->mainRemoveTrustedDevices(QString::fromStdString(hwids.dump()));
        std::vector<TrustedDevice> kept;
        // Filters the list as it is after the wait, not as it was when the deletion began.
        for (const auto &d : devices->value())
            if (!chosen.contains(d.hwid)) kept.push_back(d);
        devices->set(std::move(kept));
    }
    // Emptied last, once the core call has succeeded; this also disables the Delete button again.
    selected->set({});
}

} // namespace

void confrimDeleteTrustedDevicesDialog(AppInstance &app, std::shared_ptr<TrustedDeviceList> devices,
                                       std::shared_ptr<TrustedDeviceSelection> selected) {
    OverlayDialogManager &dialogManager = globalDialogManager(app);
    const UiServices services = dialogManager.services();
    VelmoraImpl *core = &app.platformFFI().ffiBind();
    CommonConfirmDialog(
        dialogManager, services.tr(QStringLiteral("Confirm Delete")) + QStringLiteral("?"), [core, devices, selected] {
            // The selection is read when the deletion starts, not when the question opens. It runs
            // detached, as the callback cannot wait for the core.
            runDetached(deleteSelected(core, devices, selected), QStringLiteral("Failed to delete trusted devices: "));
        });
}

} // namespace velmora
