/*
 * Shows the installer window and drives an installation through the core. InstallPage hosts
 * InstallPageBody as a tab that cannot be closed; the body reads the core's install options into
 * observable switches, which its option rows show and toggle. Accepting turns the switches and the
 * path into arguments for one awaited core call, while the flags buttonEnabled and showProgress
 * lock the controls and show the bar. A close request goes through onWindowClose, which waits for
 * the global FFI to close before letting the window go. Coroutines that may outlive the body check
 * the shared alive_ flag after waiting.
 */
#include "desktop/screen/install_page.h"

#include "common/build_facts.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/live_text.h"
#include "desktop/instance_services.h"
#include "desktop/tabs/sub_window_tabs.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/tabs/tabbar_widget.h"
#include "generated_bridge/core_call_error.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/window_facility.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace velmora {

// Text that does not hold a JSON object, for example "[1]", gives an empty object, so callers can
// look up keys without checking the type first.
nlohmann::json installOptionsFrom(const QString &text) {
    const auto value = parseJsonInputOrDiscard<nlohmann::json>(text.toStdString());
    return value.is_object() ? value : nlohmann::json::object();
}

namespace {

// The option's value as text ("1", "0"), none when absent or not text.
std::optional<std::string> optionText(const nlohmann::json &options, const char *key) {
    auto it = options.find(key);
    if (it == options.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A label that toggles its option on a click, like its check box.
class ToggleLabel : public QLabel {
public:
    ToggleLabel(std::function<void()> toggle, QWidget *parent) : QLabel(parent), toggle_(std::move(toggle)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override {
        // A release counts only while the pointer is still over the label, so pressing and then
        // dragging off cancels the click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) toggle_();
        QLabel::mouseReleaseEvent(e);
    }

private:
    std::function<void()> toggle_;
};

} // namespace

InstallPageBody::InstallPageBody(AppInstance &app, QWidget *parent) : QWidget(parent), app_(app) {
    setObjectName(QStringLiteral("InstallPageBody"));
    VelmoraImpl &core = app.core();
    const UiServices ui = uiServicesOf(app);
    const nlohmann::json options = installOptionsFrom(core.installInstallOptions());
    // The shortcuts are on unless given as "0", the printer is off unless given as "1": with no
    // options at all the three start as true, true, false. A JSON number 0 is not text, so it
    // counts as absent and leaves a shortcut on.
    startMenuShortcuts.set(optionText(options, "STARTMENUSHORTCUTS").value_or("") != "0");
    desktopIcon.set(optionText(options, "DESKTOPSHORTCUTS").value_or("") != "0");
    printer.set(optionText(options, "PRINTER").value_or("") == "1");
    // Any answer but "Y", an empty one included, offers the printer.
    printerOffered_ = core.mainGetBuildinOption(QStringLiteral("hide-remote-printer-settings")) != QLatin1String("Y");
    const bool runWithoutInstallHidden = core.installShowRunWithoutInstall();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    // Created without a parent because setWidget makes the scroll area its owner.
    auto *column = new QWidget;
    scroll->setWidget(column);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(30, 20, 30, 20);
    layout->setSpacing(12);

    auto *headline = new QLabel(column);
    headline->setObjectName(QStringLiteral("installHeadline"));
    QFont big = headline->font();
    // A 10 point default font gives a 16 point headline.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    headline->setFont(big);
    liveText(ui, headline, QStringLiteral("Installation"));
    layout->addWidget(headline);

    auto *pathRow = new QHBoxLayout;
    auto *pathLabel = new QLabel(column);
    liveText(ui, pathLabel, QStringLiteral("Installation Path"), QStringLiteral(":"));
    pathRow->addWidget(pathLabel);
    path_ = new QLineEdit(core.installInstallPath(), column);
    path_->setObjectName(QStringLiteral("installPath"));
    // Not editable by hand: a new path comes from the folder picker, and takeChosenFolder appends
    // the application's name to it.
    path_->setReadOnly(true);
    pathRow->addWidget(path_, 1);
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    outlined.icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    auto *change = dialogButton(
        ui, QStringLiteral("Change Path"), [this] { selectInstallPath(); }, outlined, column);
    change->setObjectName(QStringLiteral("installChangePath"));
    // Listed so that applyLock disables it too; otherwise the path on screen could change while an
    // installation runs with the old one.
    buttons_ << change;
    pathRow->addWidget(change);
    layout->addLayout(pathRow);

    layout->addWidget(optionRow(
        startMenuShortcuts, [ui] { return ui.tr(QStringLiteral("Create start menu shortcuts")); },
        QStringLiteral("installStartMenu")));
    layout->addWidget(optionRow(
        desktopIcon, [ui] { return ui.tr(QStringLiteral("Create desktop icon")); },
        QStringLiteral("installDesktopIcon")));
    if (printerOffered_) {
        const QString name = appName(app);
        layout->addWidget(optionRow(
            printer, [ui, name] { return ui.tr(QStringLiteral("Install {") + name + QStringLiteral("} Printer")); },
            QStringLiteral("installPrinter")));
    }

    auto *agreement = new QFrame(column);
    agreement->setObjectName(QStringLiteral("installAgreement"));
    agreement->setStyleSheet(QStringLiteral("#installAgreement{border:1px solid grey;border-radius:8px;}"));
    auto *agreementRow = new QHBoxLayout(agreement);
    auto *info = new QLabel(agreement);
    info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
    agreementRow->addWidget(info, 0, Qt::AlignTop);
    auto *agreementText = new QVBoxLayout;
    auto *tip = new QLabel(agreement);
    tip->setWordWrap(true);
    liveText(ui, tip, QStringLiteral("agreement_tip"));
    agreementText->addWidget(tip);
    auto *link = new QPushButton(agreement);
    link->setObjectName(QStringLiteral("installAgreementLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton{text-decoration:underline;text-align:left;border:none;}"));
    liveText(ui, link, QStringLiteral("End-user license agreement"));
    link->setToolTip(kAgreementPage);
    connect(link, &QPushButton::clicked, this, [ui] { openHttpUrl(ui, kAgreementPage); });
    agreementText->addWidget(link, 0, Qt::AlignLeft);
    agreementRow->addLayout(agreementText, 1);
    layout->addWidget(agreement);

    error_ = new QLabel(column);
    error_->setObjectName(QStringLiteral("installError"));
    error_->setWordWrap(true);
    // Core messages end up in this label, and plain text keeps any markup-like characters in them
    // literal.
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet(QStringLiteral("color:%1;").arg(app.theme().currentLook().details.error.name()));
    error_->hide();
    layout->addWidget(error_);
    layout->addStretch(1);

    auto *actions = new QHBoxLayout;
    progress_ = new QProgressBar(column);
    progress_->setObjectName(QStringLiteral("installProgress"));
    progress_->setRange(0, 0); // the core reports no share done
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    // Hidden, the bar leaves its place empty, so the buttons stay put.
    QSizePolicy keep = progress_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keep);
    actions->addWidget(progress_, 1);
    // Builds an action button and enters it in buttons_, so the lock reaches it. The lambda
    // captures the constructor's locals by reference and must not be kept beyond it.
    auto button = [&](const QString &key, QStyle::StandardPixmap icon, const QString &name, bool outline,
                      std::function<void()> action) {
        DialogButtonOptions o;
        o.isOutline = outline;
        o.icon = style()->standardIcon(icon);
        auto *b = dialogButton(ui, key, std::move(action), o, column);
        b->setObjectName(name);
        buttons_ << b;
        actions->addWidget(b);
        return b;
    };
    button(QStringLiteral("Cancel"), QStyle::SP_DialogCloseButton, QStringLiteral("installCancel"), true,
           [&app] { app.windowFacility().requestClose(); });
    button(QStringLiteral("Accept and Install"), QStyle::SP_DialogApplyButton, QStringLiteral("installAccept"), false,
           [this] { runDetached(install(), QStringLiteral("Failed to install: ")); });
    // A true answer from the core leaves this button out.
    if (!runWithoutInstallHidden)
        button(QStringLiteral("Run without install"), QStyle::SP_ComputerIcon, QStringLiteral("installRunWithout"),
               true, [&app] {
                   runDetached(app.core().installRunWithoutInstall(),
                               QStringLiteral("Failed to run without install: "));
               });
    layout->addLayout(actions);

    // Subscribed only now, since applyLock touches the bar, the buttons and the boxes, which must
    // exist by then. The direct call afterwards brings them in line with the flags' starting
    // values.
    showProgress.subscribe(this, [this](bool) { applyLock(); });
    buttonEnabled.subscribe(this, [this](bool) { applyLock(); });
    applyLock();

    WindowFacility &facility = app.windowFacility();
    // Holds the window open on a close request, so that onWindowClose can finish its asynchronous
    // shutdown; that method lifts the hold again.
    facility.setPreventClose(true);
    connect(&facility, &WindowFacility::closeRequested, this, [this] { onWindowClose(); });
}

// Suspended coroutines hold their own copy of the pointer, so they can still read false here after
// the body is gone.
InstallPageBody::~InstallPageBody() { *alive_ = false; }

// Ties a check box and a clickable label to one switch. The row keeps a pointer to value, so value
// must outlive the row; the constructor passes the body's own switches.
QWidget *InstallPageBody::optionRow(Rx<bool> &value, std::function<QString()> text, const QString &objectName) {
    auto *row = new QWidget(this);
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *box = new QCheckBox(row);
    box->setChecked(value());
    Rx<bool> *v = &value;
    auto toggle = [this, v] {
        // applyLock disables the boxes and buttons but not the labels, so a click on a label has
        // to be refused here while the page is locked.
        if (buttonEnabled()) v->set(!v->value());
    };
    // The box shows the value; a click asks for the toggle, which the lock may refuse.
    connect(box, &QCheckBox::clicked, this, [box, v, toggle](bool) {
        // Qt has already flipped the box when clicked arrives. Setting it from the value undoes
        // that flip if the toggle was refused; setChecked does not emit clicked, so this cannot
        // loop.
        toggle();
        box->setChecked(v->value());
    });
    // Carries a change made through the label, or from code, over to the box.
    value.subscribe(box, [box](bool on) { box->setChecked(on); });
    boxes_ << box;
    layout->addWidget(box);
    auto *label = new ToggleLabel(toggle, row);
    liveText(label, std::move(text));
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

void InstallPageBody::applyLock() {
    progress_->setVisible(showProgress());
    // Cancel is in this list as well, so the page's buttons offer no way out while an installation
    // runs.
    for (QPushButton *b : buttons_) b->setEnabled(buttonEnabled());
    for (QCheckBox *b : boxes_) b->setEnabled(buttonEnabled());
}

QString InstallPageBody::installPath() const { return path_->text(); }

// Each chosen option adds a word with a leading space: both shortcuts without the printer give "
// startmenu desktopicon", no choice gives an empty string. The printer switch can be on from the
// core's options while its row is not offered, hence the second check.
QString InstallPageBody::optionsText() const {
    QString text;
    if (startMenuShortcuts()) text += QStringLiteral(" startmenu");
    if (desktopIcon()) text += QStringLiteral(" desktopicon");
    if (printer() && printerOffered_) text += QStringLiteral(" printer");
    return text;
}

// Locks the page, then awaits the core. After success the flags stay as they are, so the page
// remains locked with the bar showing; a CoreCallError unlocks it for another try.
QCoro::Task<void> InstallPageBody::install() {
    buttonEnabled.set(false);
    showProgress.set(true);
    error_->hide();
    // Copied before the wait, since afterwards the body may be gone and alive_ with it. Options
    // and path are locals too, so they stay unchanged in the coroutine's frame for the whole call.
    auto alive = alive_;
    VelmoraImpl &core = app_.core();
    const QString options = optionsText();
    const QString path = installPath();
    try {
        co_await core.installInstallMe(options, path);
    } catch (const CoreCallError &e) {
        // The body was destroyed during the call, so its label and flags must not be touched.
        if (!*alive) co_return;
        // Nothing was installed: say why and let the user try again or leave.
        error_->setText(e.message());
        error_->show();
        showProgress.set(false);
        buttonEnabled.set(true);
    }
}

// Does not block: open() returns at once, the choice arrives by signal, and the dialog deletes
// itself on closing. Cancelling emits no fileSelected, so the path stays as it was.
void InstallPageBody::selectInstallPath() {
    auto *dialog = new QFileDialog(this, QString(), installPath());
    dialog->setObjectName(QStringLiteral("installPathPicker"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) { takeChosenFolder(folder); });
    dialog->open();
}

// Turns the chosen parent folder into the install path. On Windows, with an application named App,
// "D:/Tools" becomes "D:\Tools\App"; the root "D:/" already ends in a separator, so it gives
// "D:\App" without doubling it.
void InstallPageBody::takeChosenFolder(const QString &folder) {
    if (folder.isEmpty()) return;
    QString base = QDir::toNativeSeparators(folder);
    if (!base.endsWith(QDir::separator())) base += QDir::separator();
    path_->setText(base + appName(app_));
}

void InstallPageBody::onWindowClose() {
    auto alive = alive_;
    AppInstance *app = &app_;
    // Takes parameters instead of captures: the closure is destroyed when onWindowClose returns,
    // while parameters are copied into the coroutine's frame and survive the wait.
    auto closeAll = [](AppInstance *a, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        co_await a->globalFFI().close();
        if (!*alive) co_return;
        // The hold set in the constructor has to go before the window is asked to close again. The
        // application ends, with code 0, only if that request is granted.
        a->windowFacility().setPreventClose(false);
        if (a->windowFacility().requestClose()) a->end(0);
    };
    runDetached(closeAll(app, alive), QStringLiteral("Failed to close the installer: "));
}

// Registers the controller for lookup and adds the body as a tab before building the tab host,
// which is handed the controller by reference.
InstallPage::InstallPage(AppInstance &app) : app_(app) {
    setObjectName(QStringLiteral("InstallPage"));
    setAutoFillBackground(true);
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::main);
    app.registry().put<DesktopTabController>(controller_);
    body_ = new InstallPageBody(app);
    TabInfo tab;
    tab.key = QStringLiteral("install");
    tab.label = QStringLiteral("install");
    tab.closable = false;
    tab.page = body_;
    controller_->add(std::move(tab));
    DesktopTabOptions options;
    options.showMaximize = false;
    tabs_ = new DesktopTab(*controller_, app.windowFacility(), app.stateGlobal(), std::move(options),
                           subWindowTabServices(app), TabWindowContext{}, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
}

InstallPage::~InstallPage() {
    // Another controller may have been registered since, so the entry is removed only while it is
    // still this page's own.
    if (app_.registry().find<DesktopTabController>() == controller_.get())
        app_.registry().remove<DesktopTabController>();
    // Deleted by hand because it was built on a reference to the controller: left as a plain
    // child, it would go only in the QWidget destructor, after the controller_ member had been
    // released.
    delete tabs_;
    tabs_ = nullptr;
    controller_->clear();
}

} // namespace velmora
