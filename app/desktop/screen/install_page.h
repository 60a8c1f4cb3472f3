// The installer window: the installation path and options, the agreement,
// and cancel, install and run without installing. The installation itself
// is the core's.
#pragma once

#include "platform/rx.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velmora {

class AppInstance;
class DesktopTab;
class DesktopTabController;

// The core's install options as a JSON object; a text that is not one reads
// as an empty object.
nlohmann::json installOptionsFrom(const QString &text);

class InstallPageBody : public QWidget {
    Q_OBJECT
public:
    explicit InstallPageBody(AppInstance &app, QWidget *parent = nullptr);
    ~InstallPageBody() override;

    Rx<bool> startMenuShortcuts;
    Rx<bool> desktopIcon;
    Rx<bool> printer;
    Rx<bool> showProgress{false};
    Rx<bool> buttonEnabled{true};

    QString installPath() const;
    // " startmenu desktopicon printer" for the options that are on.
    QString optionsText() const;
    bool printerOffered() const { return printerOffered_; }

    // "Accept and Install": locks the page and has the core install; a
    // failure shows the core's text and unlocks the page again.
    QCoro::Task<void> install();
    // "Change Path": the folder picker; a chosen folder joined with the
    // application's name becomes the path.
    void selectInstallPath();
    // The chosen folder of the picker.
    void takeChosenFolder(const QString &folder);
    void onWindowClose();

private:
    QWidget *optionRow(Rx<bool> &value, std::function<QString()> text, const QString &objectName);
    void applyLock();

    AppInstance &app_;
    bool printerOffered_ = true;
    QLineEdit *path_ = nullptr;
    QLabel *error_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QList<QPushButton *> buttons_;
    QList<QCheckBox *> boxes_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class InstallPage : public QWidget {
    Q_OBJECT
public:
    explicit InstallPage(AppInstance &app);
    ~InstallPage() override;
    InstallPageBody *body() const { return body_; }
    DesktopTab *tabs() const { return tabs_; }

private:
    AppInstance &app_;
    std::shared_ptr<DesktopTabController> controller_;
    DesktopTab *tabs_ = nullptr;
    InstallPageBody *body_ = nullptr;
};

} // namespace velmora
