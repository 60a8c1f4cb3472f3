// One tab of the port-forward window: the session of a peer, started as a
// tunnel (or as the RDP tunnel), and the peer's rules as the core stores
// them, with a row to add a rule and a remove button on each. The core
// keeps the rules and listens on their ports; the page only asks it to add
// and remove rules and reads the stored list back.
#pragma once

#include "common/start_args.h"
#include "platform/rx.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class AppInstance;
class DesktopTabController;
class FFI;

struct PortForward {
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const PortForward &) const = default;
};

class PortForwardPage : public QWidget {
    Q_OBJECT
public:
    // Shaded background of the rules at even positions.
    static constexpr QRgb kEvenRowDark = 0xFF202020;
    static constexpr QRgb kEvenRowLight = 0xFFF4F5F6;
    static constexpr QRgb kPromptBarColor = 0xFF007F00;

    // args: the tab's request (its password and token are never shown or
    // logged); its kind rdp opens the RDP variant.
    PortForwardPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController,
                    QWidget *parent = nullptr);
    ~PortForwardPage() override;

    const QString &id() const { return args_.id; }
    bool isRDP() const { return args_.kind == ConnType::rdp; }
    FFI &ffi() const { return *ffi_; }
    const Rx<std::vector<PortForward>> &rules() const { return rules_; }

    // Reads the peer's stored rules; a record of another shape leaves the
    // shown list as it is.
    void refreshTunnelConfig();
    QCoro::Task<void> addRule();
    QCoro::Task<void> removeRule(int localPort);
    QCoro::Task<void> newRdp();

    QLineEdit *localPortField() const { return localPort_; }
    QLineEdit *remoteHostField() const { return remoteHost_; }
    QLineEdit *remotePortField() const { return remotePort_; }
    QPushButton *addButton() const { return add_; }
    QFrame *promptBar() const { return promptBar_; }
    // The core's word on the last add, remove or "New RDP" that failed.
    QLabel *failureLine() const { return failure_; }

    // Whether text may stay in a port field: a number from 0 to 65535
    // without a leading zero, or nothing.
    static bool isPortText(const QString &text);

private:
    void buildTunnelTable();
    void buildRdpTable();
    void showRules();
    void showFailure(const QString &text);
    void keepPortText(QLineEdit *field);

    AppInstance &instance_;
    StartArgs args_;
    QPointer<DesktopTabController> tabController_;
    std::shared_ptr<FFI> ffi_;
    Rx<std::vector<PortForward>> rules_;
    QFrame *promptBar_ = nullptr;
    QWidget *table_ = nullptr;
    QGridLayout *grid_ = nullptr;
    std::vector<QWidget *> ruleRows_;
    QLineEdit *localPort_ = nullptr;
    QLineEdit *remoteHost_ = nullptr;
    QLineEdit *remotePort_ = nullptr;
    QPushButton *add_ = nullptr;
    QLabel *failure_ = nullptr;
};

} // namespace velmora
