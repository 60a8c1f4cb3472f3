/*
 * Builds the Settings tab of the main window: a list of rows on the left and a stack of pages on
 * the right. The build flags decide once which keys exist, and rows, pages and keys share that
 * order, so one index addresses all three. A click goes through the controller to the stack, whose
 * change signal updates the observable selected key, and that repaints the rows. The controller
 * and the selected key are also put in the app's registry, where switch2page finds them to steer a
 * page that is already open. Pages receive the dialog manager by reference, so it is created
 * before them.
 */
#include "desktop/settings/desktop_setting_page.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/live_text.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "desktop/instance_services.h"
#include "desktop/settings/account_settings_page.h"
#include "desktop/settings/display_settings_page.h"
#include "desktop/settings/general_settings_page.h"
#include "desktop/settings/network_settings_page.h"
#include "desktop/settings/password_dialog.h"
#include "desktop/settings/remote_click_guard.h"
#include "desktop/settings/security_settings_page.h"
#include "desktop/settings/server_settings.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace velmora {
namespace {

const QString kControllerTag = QStringLiteral("settingPageController");
const QString kTabKeyTag = QStringLiteral("settingPageTabKey");

// The icons of the main window's Settings tab.
const QByteArray kBuildSharp =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M22.61 18.99l-9.08-9.08c.93-2.34.45-5.1-1.44-7C9.79.61 6.21.4 3.66 2.26L7.5 6.11 6.08 7.52 2.25 3.69C.39 6.23.6 9.82 2.9 12.11c1.86 1.86 4.57 2.35 6.89 1.48l9.11 9.11c.39.39 1.02.39 1.41 0l2.3-2.3c.4-.38.4-1.01 0-1.41z"/></svg>)";
const QByteArray kBuildOutlined =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="none" stroke="currentColor" stroke-width="1.6" d="M22.61 18.99l-9.08-9.08c.93-2.34.45-5.1-1.44-7C9.79.61 6.21.4 3.66 2.26L7.5 6.11 6.08 7.52 2.25 3.69C.39 6.23.6 9.82 2.9 12.11c1.86 1.86 4.57 2.35 6.89 1.48l9.11 9.11c.39.39 1.02.39 1.41 0l2.3-2.3c.4-.38.4-1.01 0-1.41z"/></svg>)";
// Both icons get the same fixed grey, so the selected and unselected states differ by shape,
// filled against outlined, and not by colour.
QIcon settingsTabIcon(const QByteArray &svg) { return svgIcon(svg, QColor(0xFF7F7F7F)); }

// Answers an untranslated key; callers hand it to liveText, which puts it into the current
// language.
QString tabLabel(SettingsTabKey key) {
    switch (key) {
    case SettingsTabKey::general:
        return textKey("General");
    case SettingsTabKey::safety:
        return textKey("Security");
    case SettingsTabKey::network:
        return textKey("Network");
    case SettingsTabKey::display:
        return textKey("Display");
    case SettingsTabKey::account:
        return textKey("Account");
    case SettingsTabKey::printer:
        return textKey("Printer");
    case SettingsTabKey::about:
        return textKey("About");
    }
    return {};
}

// The shapes of the tab icons: drawn outlined for a row not selected and
// filled for the selected one.
QByteArray tabIconShape(SettingsTabKey key) {
    // The group around these shapes sets the fill, but parts with fill="none" of their own
    // override it. They stay plain strokes in the selected state too, such as the stand of the
    // display or the links of the network icon.
    switch (key) {
    case SettingsTabKey::general:
        return "<path d=\"M12 2l2 3 3.5-1 .5 3.5 3 2-2 3 2 3-3 2-.5 3.5-3.5-1-2 3-2-3-3.5 1-.5-3.5-3-2 2-3-2-3 3-2 "
               ".5-3.5 3.5 1z\"/>";
    case SettingsTabKey::safety:
        return "<path d=\"M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z\"/>";
    case SettingsTabKey::network:
        return "<path d=\"M10 14a4 4 0 0 1 0-5.66l2.83-2.83a4 4 0 0 1 5.66 5.66L17 12.6M14 10a4 4 0 0 1 0 "
               "5.66l-2.83 2.83a4 4 0 0 1-5.66-5.66L7 11.4\" fill=\"none\"/>";
    case SettingsTabKey::display:
        return "<path d=\"M3 4h18v12H3z\"/><path d=\"M8 20h8M12 16v4\" fill=\"none\"/>";
    case SettingsTabKey::account:
        return "<path d=\"M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0z\"/>";
    case SettingsTabKey::printer:
        return "<path d=\"M6 9V3h12v6M4 9h16v8H4zM7 14h10v7H7z\"/>";
    case SettingsTabKey::about:
        return "<path d=\"M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20z\"/>"
               "<path d=\"M12 11v6M12 7v.5\" fill=\"none\" stroke-width=\"2.2\"/>";
    }
    return {};
}

QIcon tabIcon(SettingsTabKey key, bool selected, const QColor &color) {
    // Children inherit fill and stroke from the group, so switching one attribute here turns a
    // whole icon from outlined to filled.
    const QByteArray svg = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><g fill=\"") +
                           (selected ? "currentColor" : "none") +
                           "\" stroke=\"currentColor\" stroke-width=\"1.6\" stroke-linejoin=\"round\" "
                           "stroke-linecap=\"round\">" +
                           tabIconShape(key) + "</g></svg>";
    return svgIcon(svg, color);
}

// Gives the position shared by row, page and key, or nothing for a key that the build flags left
// out.
std::optional<int> indexIn(const std::vector<SettingsTabKey> &keys, SettingsTabKey key) {
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return std::nullopt;
    return int(it - keys.begin());
}

} // namespace

// These names are not translated: they form the object names of rows and placeholder pages, such
// as "SettingsTab_general", by which widgets can be looked up.
QString settingsTabKeyName(SettingsTabKey key) {
    switch (key) {
    case SettingsTabKey::general:
        return QStringLiteral("general");
    case SettingsTabKey::safety:
        return QStringLiteral("safety");
    case SettingsTabKey::network:
        return QStringLiteral("network");
    case SettingsTabKey::display:
        return QStringLiteral("display");
    case SettingsTabKey::account:
        return QStringLiteral("account");
    case SettingsTabKey::printer:
        return QStringLiteral("printer");
    case SettingsTabKey::about:
        return QStringLiteral("about");
    }
    return {};
}

SettingsBuildFlags SettingsBuildFlags::fromCore(VelmoraImpl &core) {
    // Only the exact value "Y" switches an option on; an empty or different answer counts as off.
    auto on = [&core](const char *key) { return core.mainGetBuildinOption(QString::fromLatin1(key)) == "Y"; };
    SettingsBuildFlags f;
    f.hideGeneral = on("hide-general-settings");
    f.hideSecurity = on("hide-security-settings");
    f.hideNetwork = on("hide-network-settings");
    f.outgoingOnly = core.isOutgoingOnly();
    f.incomingOnly = core.isIncomingOnly();
    f.disableSettings = core.isDisableSettings();
    f.disableAccount = core.isDisableAccount();
    return f;
}

// The order of the pushes is the order on screen. With only outgoingOnly set, the result is
// general, network, display, account, about; with only incomingOnly set, it is general, safety,
// network, account, about. About depends on no flag, so the list is never empty, and the
// constructor relies on that when it takes a first key.
std::vector<SettingsTabKey> settingsTabKeysFor(const SettingsBuildFlags &f) {
    std::vector<SettingsTabKey> keys;
    if (!f.hideGeneral) keys.push_back(SettingsTabKey::general);
    if (!f.outgoingOnly && !f.disableSettings && !f.hideSecurity) keys.push_back(SettingsTabKey::safety);
    if (!f.disableSettings && !f.hideNetwork) keys.push_back(SettingsTabKey::network);
    if (!f.incomingOnly) keys.push_back(SettingsTabKey::display);
    if (!f.disableAccount) keys.push_back(SettingsTabKey::account);
    // This system has no printer tab; its key stays for the pages that name it.
    keys.push_back(SettingsTabKey::about);
    return keys;
}

void SettingPageController::jumpTo(int index) {
    // An index outside the stack is ignored, so callers need not check the range themselves.
    if (stack_ && index >= 0 && index < stack_->count()) stack_->setCurrentIndex(index);
}

int SettingPageController::index() const { return stack_ ? stack_->currentIndex() : -1; }

// The list is computed at the first call and kept for the life of the process, so later changes of
// the options do not alter it. Every page and switch2page therefore agree on the same indexes. If
// the bridge is not bound at that first call, the default flags decide.
const std::vector<SettingsTabKey> &DesktopSettingPage::tabKeys(AppInstance &app) {
    static const std::vector<SettingsTabKey> keys = [&app] {
        if (!app.platformFFI().isBound()) return settingsTabKeysFor({});
        return settingsTabKeysFor(SettingsBuildFlags::fromCore(app.platformFFI().ffiBind()));
    }();
    return keys;
}

DesktopSettingPage::DesktopSettingPage(AppInstance &app, SettingsTabKey initialPage, QWidget *parent,
                                       std::shared_ptr<UiClock> clock)
    : QWidget(parent), app_(app), services_(uiServicesOf(app)), initialPage_(initialPage), keys_(tabKeys(app)) {
    setObjectName(QStringLiteral("DesktopSettingPage"));
    // A key hidden by the build flags falls back to the first tab.
    const int start = indexIn(keys_, initialPage).value_or(0);
    selectedTab_ = std::make_shared<Rx<SettingsTabKey>>(keys_.at(start));

    auto overlay = std::make_shared<OverlayKeyState>(this);
    dialogManager_ = std::make_unique<OverlayDialogManager>(services_);
    // Dialogs opened through this manager are drawn over this page; the page constructors below
    // already receive a reference to it.
    dialogManager_->setOverlayState(overlay);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *header = new QLabel(this);
    liveText(services_, header, QStringLiteral("Settings"));
    header->setObjectName(QStringLiteral("SettingsHeader"));
    QFont hf = header->font();
    hf.setPixelSize(19);
    hf.setWeight(QFont::DemiBold);
    header->setFont(hf);
    header->setContentsMargins(20, 16, 0, 12);
    root->addWidget(header);

    // The list and the page: the area the remote-click guard covers.
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("SettingsArea"));
    auto *body = new QHBoxLayout(area);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    root->addWidget(area, 1);
    auto *list = new QWidget(area);
    list->setObjectName(QStringLiteral("SettingsTabList"));
    list->setFixedWidth(200);
    auto *listCol = new QVBoxLayout(list);
    listCol->setContentsMargins(0, 0, 0, 0);
    listCol->setSpacing(0);
    // Rows are appended in the order of keys_, which tabRow and paintRows rely on when they index
    // rows_ with a position from keys_.
    for (SettingsTabKey key : keys_) {
        auto *row = new QToolButton(list);
        row->setObjectName(QStringLiteral("SettingsTab_") + settingsTabKeyName(key));
        liveText(services_, row, tabLabel(key));
        row->setAutoRaise(true);
        row->setCheckable(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setFixedHeight(42);
        row->setIconSize(QSize(20, 20));
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont rf = row->font();
        rf.setPixelSize(15);
        row->setFont(rf);
        connect(row, &QToolButton::clicked, this, [this, key] { onTabClicked(key); });
        listCol->addWidget(row);
        rows_.push_back(row);
    }
    listCol->addStretch(1);
    body->addWidget(list);
    auto *divider = new QFrame(area);
    divider->setFrameShape(QFrame::VLine);
    body->addWidget(divider);

    stack_ = new QStackedWidget(area);
    stack_->setObjectName(QStringLiteral("SettingsPages"));
    // All pages are created up front and in the same order as the rows, so the stack index equals
    // the index in keys_.
    for (SettingsTabKey key : keys_) stack_->addWidget(buildPage(key));
    // Set before the change signal is connected, so choosing the first page does not build it a
    // second time.
    stack_->setCurrentIndex(start);
    body->addWidget(stack_, 1);
    controller_ = std::make_shared<SettingPageController>(stack_);

    // Whatever moves the page switcher, the list follows it; pages built
    // from the stores read them again each time they are shown.
    connect(stack_, &QStackedWidget::currentChanged, this, [this](int index) {
        // Brings the selected key in line when the stack was moved by the controller and not by a
        // click on a row.
        if (index >= 0 && index < int(keys_.size())) selectedTab_->set(keys_[size_t(index)]);
        // The cast gives null for a plain placeholder page, which has nothing to rebuild.
        auto *page = qobject_cast<SettingsScrollPage *>(stack_->currentWidget());
        if (page && page->rebuildsWhenShown()) page->rebuildNow();
    });
    // A new language reaches the page shown; the others read it when shown.
    onRebuild(this, [this] {
        if (auto *page = qobject_cast<SettingsScrollPage *>(stack_->currentWidget())) page->rebuild();
    });
    selectedTab_->subscribe(this, [this](const SettingsTabKey &) { paintRows(); });
    // Gives the rows their first icons, check marks and style; until here they carry only text.
    paintRows();
    // The row icons are drawn in the palette's colours: a new look draws them again.
    followPaletteDarkness(this, [this](bool) { paintRows(); });

    // A clock passed to the constructor replaces the one of the services, for the guard only.
    guard_ = new RemoteClickGuard(app_, area, clock ? std::move(clock) : services_.clock);

    // Shared under fixed tags, so a page created later takes over the entries; the destructor
    // compares pointers for that reason.
    app_.registry().put<SettingPageController>(controller_, kControllerTag);
    app_.registry().put<Rx<SettingsTabKey>>(selectedTab_, kTabKeyTag);
}

DesktopSettingPage::~DesktopSettingPage() {
    // Open dialogs are closed first, while the manager and the pages they belong to still exist.
    dialogManager_->dismissAll();
    // Only our own entries: a newer page may have replaced them meanwhile.
    if (app_.registry().find<SettingPageController>(kControllerTag) == controller_.get())
        app_.registry().remove<SettingPageController>(kControllerTag);
    if (app_.registry().find<Rx<SettingsTabKey>>(kTabKeyTag) == selectedTab_.get())
        app_.registry().remove<Rx<SettingsTabKey>>(kTabKeyTag);
}

// Null for a tab that this build does not show, so callers have to check the result.
QToolButton *DesktopSettingPage::tabRow(SettingsTabKey key) const {
    const auto i = indexIn(keys_, key);
    return i ? rows_[size_t(*i)] : nullptr;
}

QWidget *DesktopSettingPage::pageOf(SettingsTabKey key) const {
    const auto i = indexIn(keys_, key);
    return i ? stack_->widget(*i) : nullptr;
}

// For a new key the jump makes the stack emit its change signal, which already sets the selected
// key. Setting it again below covers the case where the stack was on that page already and emitted
// nothing.
void DesktopSettingPage::onTabClicked(SettingsTabKey key) {
    if (key != selectedTab_->value()) {
        const auto i = indexIn(keys_, key);
        if (!i) return;
        controller_->jumpTo(*i);
    }
    selectedTab_->set(key);
    // The rows are checkable, so a click on the row already selected has just unchecked it;
    // painting restores the check mark even though the key did not change.
    paintRows();
}

// Derives check mark, icon and style of every row from the selected key, so it can be called at
// any time and as often as needed. A selected row has a 3 pixel border and 17 pixels of padding,
// together the 20 pixels of the other rows, so the text does not shift when the selection moves.
void DesktopSettingPage::paintRows() {
    const QColor accent = palette().color(QPalette::Highlight);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const bool selected = keys_[i] == selectedTab_->value();
        rows_[i]->setChecked(selected);
        rows_[i]->setIcon(tabIcon(keys_[i], selected, selected ? accent : palette().color(QPalette::WindowText)));
        // The selected row carries the accent bar at its left edge.
        rows_[i]->setStyleSheet(
            selected ? QStringLiteral("QToolButton{border:none;border-left:3px solid %1;color:%1;text-align:left;"
                                      "padding-left:17px;}")
                           .arg(accent.name())
                     : QStringLiteral("QToolButton{border:none;text-align:left;padding-left:20px;}"));
    }
}

// Searched by object name at each call, because a rebuild of the security page may replace the
// button. Null when the tab is hidden or the page has no such button at the moment.
QWidget *DesktopSettingPage::setPasswordButton() const {
    QWidget *page = pageOf(SettingsTabKey::safety);
    return page ? page->findChild<QWidget *>(QStringLiteral("SetPermanentPasswordButton")) : nullptr;
}

// Creates the page for one key and fills it at once, so it has content before it is first shown.
// Keys without a page class, which here means printer, get a placeholder with only a title.
QWidget *DesktopSettingPage::buildPage(SettingsTabKey key) {
    SettingsScrollPage *built = nullptr;
    if (key == SettingsTabKey::general) built = new GeneralSettingsPage(app_);
    else if (key == SettingsTabKey::display) built = new DisplaySettingsPage(app_);
    else if (key == SettingsTabKey::safety) built = new SecuritySettingsPage(app_, *dialogManager_);
    else if (key == SettingsTabKey::network) built = new NetworkSettingsPage(app_, *dialogManager_);
    else if (key == SettingsTabKey::account) built = new AccountSettingsPage(app_);
    else if (key == SettingsTabKey::about)
        built = new AboutSettingsPage(app_, *dialogManager_, [] { return readLinuxSupportFields(); });
    if (built) {
        // The constructor of a scroll page does not run its build step, so the content is
        // requested here, once the object is complete.
        built->rebuildNow();
        return built;
    }
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("SettingsPage_") + settingsTabKeyName(key));
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(12);
    auto *title = new QLabel(page);
    liveText(services_, title, tabLabel(key));
    QFont f = title->font();
    f.setPixelSize(19);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    col->addWidget(title);
    col->addStretch(1);
    return page;
}

// Opens the Settings tab or brings the existing one to the front. In the second case initialPage
// has no effect, which is why switch2page moves the open page itself. A missing tab controller is
// thrown and caught inside this function, so callers see no exception, only a debug line.
void DesktopSettingPage::addTab(AppInstance &app, SettingsTabKey initialPage) {
    try {
        DesktopTabController *controller = app.registry().find<DesktopTabController>();
        if (!controller) throw std::logic_error("the main window's tab controller is not registered");
        if (controller->indexOf(QStringLiteral("Settings")) >= 0) {
            controller->jumpToByKey(QStringLiteral("Settings"));
            return;
        }
        TabInfo settings;
        settings.key = QStringLiteral("Settings");
        settings.label = textKey("Settings");
        settings.selectedIcon = settingsTabIcon(kBuildSharp);
        settings.unselectedIcon = settingsTabIcon(kBuildOutlined);
        settings.closable = true;
        // Created without a parent and handed to the tab controller along with the tab's
        // description.
        settings.page = new DesktopSettingPage(app, initialPage);
        controller->add(std::move(settings));
    } catch (const std::exception &e) {
        qDebug().noquote() << QString::fromUtf8(e.what());
    }
}

// Shows Settings at the given tab, whether or not it is open yet; a key that this build hides does
// nothing, not even open Settings.
void DesktopSettingPage::switch2page(AppInstance &app, SettingsTabKey key) {
    try {
        const auto index = indexIn(tabKeys(app), key);
        if (!index) return;
        // Looked up before addTab on purpose: null means no page is open yet, and the one addTab
        // creates starts at key by itself. If found after addTab, the entries of that new page
        // would be steered a second time.
        auto *controller = app.registry().find<SettingPageController>(kControllerTag);
        auto *selected = app.registry().find<Rx<SettingsTabKey>>(kTabKeyTag);
        addTab(app, key);
        if (controller && selected) {
            // An open page was only brought to the front by addTab, so its selection and its stack
            // are moved here.
            selected->set(key);
            controller->jumpTo(*index);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "switch2page:" << QString::fromUtf8(e.what());
    }
}

} // namespace velmora
