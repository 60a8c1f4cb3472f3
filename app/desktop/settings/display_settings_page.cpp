/*
 * Builds the page that edits the defaults stored for new remote sessions. build() stacks cards,
 * and each card method reads the current values from the core, makes its controls and hands them
 * callbacks that write back. Radio and check-box choices go through the coroutines at the top,
 * which wait for the write and then rebuild the page, so the controls are made afresh from stored
 * values; the sliders store without a rebuild. One option of the last card lives among the local
 * options instead of the user defaults, and the getter, the setter and the read-only test branch
 * on its key.
 */
#include "desktop/settings/display_settings_page.h"

#include "common/build_facts.h"
#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/slider_editors.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/restore_defaults.h"
#include "desktop/settings/settings_controls.h"
#include "desktop/toolbar/custom_scale_controls.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// The one key of the list below that is kept as a local option; the table, getter, setter and
// read-only test must all use this same spelling.
const QString kTerminalClipboardKey = QStringLiteral("allow-terminal-clipboard-write");

// A stored number, or the fallback when the text is no number; the fallback
// is not written back.
double numberOr(const QString &text, double fallback) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : fallback;
}

// Key and value are taken by copy so the coroutine frame owns them while it waits. The rebuild
// must follow the wait, or the new controls could read the old value; the page may be destroyed
// meanwhile, which turns the QPointer null.
QCoro::Task<void> storeUserDefault(QPointer<DisplaySettingsPage> page, AppInstance &app, QString key, QString value) {
    auto write = app.core().mainSetUserDefaultOption(key, value);
    co_await write;
    if (page) page->rebuild();
}

// Writes a core option instead of a user default, the same one privacyModeCard() reads back, so
// the rebuilt card marks the new choice.
QCoro::Task<void> storePrivacyMode(QPointer<DisplaySettingsPage> page, AppInstance &app, QString value) {
    auto write = app.core().mainSetOption(QStringLiteral("privacy-mode-impl-key"), value);
    co_await write;
    if (page) page->rebuild();
}

// Goes through setOtherDefaultSettingOption() so that the terminal clipboard key reaches the local
// options and the other keys the user defaults.
QCoro::Task<void> storeOtherDefault(QPointer<DisplaySettingsPage> page, AppInstance &app, QString key, QString value) {
    auto write = setOtherDefaultSettingOption(app, key, value);
    co_await write;
    if (page) page->rebuild();
}

// A check-box row over one of the other session defaults: on only for "Y".
class DefaultOptionRow : public QWidget {
public:
    DefaultOptionRow(const UiServices &services, const QString &label, const QString &key, bool checked, bool readOnly,
                     std::function<void(bool)> onToggle)
        : readOnly_(readOnly), onToggle_(std::move(onToggle)) {
        setObjectName(QStringLiteral("DefaultOption_") + key);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        box_ = new QCheckBox(this);
        box_->setChecked(checked);
        box_->setEnabled(!readOnly);
        row->addWidget(box_);
        row->addWidget(new QLabel(services.tr(label), this), 1);
        // clicked fires for user clicks only, after the box has flipped, so on is already the new
        // state. The setChecked() call in toggle() does not emit it again.
        connect(box_, &QCheckBox::clicked, this, [this](bool on) { toggle(on); });
    }

protected:
    // Makes the whole row clickable: QLabel passes the press on to its parent, so a click on the
    // text lands here. Nothing has flipped yet at this point, hence the negated state.
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) toggle(!box_->isChecked());
        QWidget::mousePressEvent(event);
    }

private:
    void toggle(bool on) {
        // A disabled check box passes mouse presses to its parent, so mousePressEvent() still runs
        // for a read-only row and this test is what stops the change.
        if (readOnly_) return;
        box_->setChecked(on);
        // The callback ends in a page rebuild, which replaces the rows. Calling a copy on the
        // stack keeps the function object alive for the whole call, whatever happens to the
        // member.
        auto report = onToggle_;
        report(on);
    }

    bool readOnly_;
    std::function<void(bool)> onToggle_;
    QCheckBox *box_;
};

} // namespace

// The table order is the order of the rows on the card. Each row is checked when its option holds
// "Y", so the label must describe the "Y" state: "Mute" belongs to disable_audio, where "Y" means
// no sound.
const std::vector<std::pair<QString, QString>> &otherDefaultSettings() {
    static const std::vector<std::pair<QString, QString>> rows = {
        {QStringLiteral("View Mode"), QStringLiteral("view_only")},
        {QStringLiteral("show_monitors_tip"), QStringLiteral("show_monitors_toolbar")},
        {QStringLiteral("Collapse toolbar"), QStringLiteral("collapse_toolbar")},
        {QStringLiteral("Show remote cursor"), QStringLiteral("show_remote_cursor")},
        {QStringLiteral("Follow remote cursor"), QStringLiteral("follow_remote_cursor")},
        {QStringLiteral("Follow remote window focus"), QStringLiteral("follow_remote_window")},
        {QStringLiteral("Zoom cursor"), QStringLiteral("zoom-cursor")},
        {QStringLiteral("Show quality monitor"), QStringLiteral("show_quality_monitor")},
        {QStringLiteral("Mute"), QStringLiteral("disable_audio")},
        {QStringLiteral("Enable file copy and paste"), QStringLiteral("enable-file-copy-paste")},
        {QStringLiteral("Disable clipboard"), QStringLiteral("disable_clipboard")},
        {QStringLiteral("Lock after session end"), QStringLiteral("lock_after_session_end")},
        {QStringLiteral("Privacy mode"), QStringLiteral("privacy_mode")},
        {QStringLiteral("True color (4:4:4)"), QStringLiteral("i444")},
        {QStringLiteral("Reverse mouse wheel"), QStringLiteral("reverse_mouse_wheel")},
        {QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse")},
        {QStringLiteral("Show displays as individual windows"), QStringLiteral("displays_as_individual_windows")},
        {QStringLiteral("Use all my displays for the remote session"),
         QStringLiteral("use_all_my_displays_for_the_remote_session")},
        {QStringLiteral("Keep terminal sessions on disconnect"), QStringLiteral("terminal-persistent")},
        {QStringLiteral("Allow terminal apps to copy to clipboard"), kTerminalClipboardKey},
    };
    return rows;
}

// A fixed option is read-only for every key; the terminal clipboard key is also locked when the
// build disables settings.
bool isOtherDefaultSettingReadOnly(AppInstance &app, const QString &key) {
    if (isOptionFixed(app, key)) return true;
    return key == kTerminalClipboardKey && app.core().isDisableSettings();
}

// Must pick the same store as the setter below, or a row would show a value that its own toggle
// never changes.
QString getOtherDefaultSettingOption(AppInstance &app, const QString &key) {
    return key == kTerminalClipboardKey ? app.core().mainGetLocalOption(key) : app.core().mainGetUserDefaultOption(key);
}

QCoro::Task<void> setOtherDefaultSettingOption(AppInstance &app, QString key, QString value) {
    // The local option is stored as an explicit "Y" or "N": the empty text otherDefaultsCard() may
    // send for off becomes "N" here. For the other keys the value is passed on unchanged, empty
    // included.
    if (key == kTerminalClipboardKey) {
        auto write =
            app.core().mainSetLocalOption(key, value == QLatin1String("Y") ? QStringLiteral("Y") : QStringLiteral("N"));
        co_await write;
        co_return;
    }
    auto write = app.core().mainSetUserDefaultOption(key, value);
    co_await write;
}

// The result order is the row order on the card. For example {"h265":true,"h264":true} gives auto,
// vp8, vp9, av1, h264, h265, and {"h264":false} gives just the first four.
std::vector<QString> defaultCodecValues(const QString &json) {
    std::vector<QString> codecs = {QStringLiteral("auto"), QStringLiteral("vp8"), QStringLiteral("vp9"),
                                   QStringLiteral("av1")};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Text that is no JSON, or JSON that is not an object, still leaves the user the four entries
    // that need no answer from the core.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qDebug().noquote() << QStringLiteral("failed to parse supported hwdecodings, err=") +
                                  (error.error != QJsonParseError::NoError ? error.errorString()
                                                                           : QStringLiteral("not an object"));
        return codecs;
    }
    // toBool() is false for a missing entry and for one that is not a JSON boolean, so 1 or "true"
    // does not add a codec.
    for (const char *codec : {"h264", "h265"})
        if (doc.object().value(QLatin1String(codec)).toBool()) codecs.push_back(QString::fromLatin1(codec));
    return codecs;
}

DisplaySettingsPage::DisplaySettingsPage(AppInstance &app, QWidget *parent) : SettingsScrollPage(app, parent) {
    setObjectName(QStringLiteral("SettingsPage_display"));
}

void DisplaySettingsPage::build(QVBoxLayout *column) {
    column->addWidget(radioCard(QStringLiteral("Default View Style"), QStringLiteral("view_style"),
                                {{QStringLiteral("original"), QStringLiteral("Scale original")},
                                 {QStringLiteral("adaptive"), QStringLiteral("Scale adaptive")}}));
    column->addWidget(scrollStyleCard());
    column->addWidget(imageQualityCard());
    column->addWidget(codecCard());
    column->addWidget(trackpadSpeedCard());
    // The privacy card is null when there is nothing to choose between, and a null widget must not
    // go into the layout.
    if (QWidget *privacy = privacyModeCard()) column->addWidget(privacy);
    column->addWidget(otherDefaultsCard());
    // Where the General tab exists, the tile is shown there instead.
    const auto &tabs = DesktopSettingPage::tabKeys(app_);
    // GeneralSettingsPage::build() tests the same two build switches for its own copy of the tile,
    // so a change to them belongs in both places.
    if (app_.core().isOutgoingOnly() && !app_.core().isDisableSettings() &&
        std::find(tabs.begin(), tabs.end(), SettingsTabKey::general) == tabs.end())
        column->addWidget(tarrowResetTile(app_));
}

// Turns this into a QPointer at the call, so the page may go away while the write is still
// running.
void DisplaySettingsPage::storeThenRebuild(QString key, QString value) {
    runDetached(storeUserDefault(this, app_, std::move(key), std::move(value)),
                QStringLiteral("Failed to store a session default: "));
}

QWidget *DisplaySettingsPage::radioCard(const QString &title, const QString &key,
                                        const std::vector<std::pair<QString, QString>> &rows) {
    auto *card = new SettingsCard(services_, title);
    const QString current = app_.core().mainGetUserDefaultOption(key);
    // Stays empty for a fixed option, so the rows are shown with the current value marked but
    // nothing here can store another.
    std::function<void(const QString &)> choose;
    if (!isOptionFixed(app_, key)) {
        QPointer<DisplaySettingsPage> self(this);
        // The lambda owns a copy of the key, because the parameter reference is gone by the time a
        // row is chosen.
        choose = [self, key](const QString &value) {
            if (self) self->storeThenRebuild(key, value);
        };
    }
    for (const auto &[value, label] : rows) card->add(new SettingsRadio(services_, value, current, label, choose));
    return card;
}

QWidget *DisplaySettingsPage::scrollStyleCard() {
    const QString key = QStringLiteral("scroll_style");
    // The cast relies on radioCard() returning a SettingsCard; if that method ever returns another
    // widget, the casts here and in imageQualityCard() must change with it.
    auto *card = static_cast<SettingsCard *>(radioCard(QStringLiteral("Default Scroll Style"), key,
                                                       {{QStringLiteral("scrollauto"), QStringLiteral("ScrollAuto")},
                                                        {QStringLiteral("scrollbar"), QStringLiteral("Scrollbar")},
                                                        {QStringLiteral("scrolledge"), QStringLiteral("ScrollEdge")}}));
    // The thickness slider belongs to edge scrolling alone. Choosing a radio row rebuilds the
    // page, which is how the slider appears and disappears.
    if (app_.core().mainGetUserDefaultOption(key) != QLatin1String("scrolledge")) return card;
    const QString thicknessKey = QStringLiteral("edge-scroll-edge-thickness");
    const double thickness = numberOr(app_.core().mainGetUserDefaultOption(thicknessKey), 100);
    std::function<void(double)> onChanged;
    if (!isOptionFixed(app_, thicknessKey)) {
        AppInstance *app = &app_;
        // Every step is stored at once; the slider already shows it, and
        // building the page anew would end the drag under the pointer.
        onChanged = [app, thicknessKey](double v) {
            // The slider's value is rounded to a whole number before it is stored, so 99.6 is
            // written as "100".
            runDetached(app->core().mainSetUserDefaultOption(thicknessKey, QString::number(std::lround(v))),
                        QStringLiteral("Failed to store the edge thickness: "));
        };
    }
    card->add(new EdgeThicknessControl(thickness, onChanged));
    return card;
}

QWidget *DisplaySettingsPage::imageQualityCard() {
    const QString key = QStringLiteral("image_quality");
    auto *card =
        static_cast<SettingsCard *>(radioCard(QStringLiteral("Default Image Quality"), key,
                                              {{QStringLiteral("best"), QStringLiteral("Good image quality")},
                                               {QStringLiteral("balanced"), QStringLiteral("Balanced")},
                                               {QStringLiteral("low"), QStringLiteral("Optimize reaction time")},
                                               {QStringLiteral("custom"), QStringLiteral("Custom")}}));
    // The sliders exist only while "custom" is stored; as with the scroll style, the rebuild after
    // a radio choice adds or removes them.
    if (app_.core().mainGetUserDefaultOption(key) != QLatin1String("custom")) return card;
    const QString qualityKey = QStringLiteral("custom_image_quality");
    const QString fpsKey = QStringLiteral("custom-fps");
    AppInstance *app = &app_;
    // Makes one setter per option. The key is taken and captured by value because the returned
    // function outlives this call. Values are written with one decimal, so 50 becomes "50.0",
    // which numberOr() reads back as 50.
    auto storer = [app](QString k) -> std::function<void(double)> {
        return [app, k](double v) {
            runDetached(app->core().mainSetUserDefaultOption(k, QString::number(v, 'f', 1)),
                        QStringLiteral("Failed to store a custom image quality: "));
        };
    };
    CustomImageQualityEditorOptions o;
    o.initQuality = numberOr(app_.core().mainGetUserDefaultOption(qualityKey), 50);
    o.initFps = numberOr(app_.core().mainGetUserDefaultOption(fpsKey), 30);
    // The two options are locked independently: with only the frame rate fixed, the quality can
    // still be stored. A fixed option gets no setter.
    if (!isOptionFixed(app_, qualityKey)) o.setQuality = storer(qualityKey);
    if (!isOptionFixed(app_, fpsKey)) o.setFps = storer(fpsKey);
    o.showFps = true;
    o.showMoreQuality = true;
    card->add(customImageQualityEditor(services_, std::move(o)));
    return card;
}

QWidget *DisplaySettingsPage::codecCard() {
    std::vector<std::pair<QString, QString>> rows;
    const std::pair<const char *, const char *> labels[] = {{"auto", "Auto"}, {"vp8", "VP8"},   {"vp9", "VP9"},
                                                            {"av1", "AV1"},   {"h264", "H264"}, {"h265", "H265"}};
    // Keeps the order of defaultCodecValues() and looks up the label for each entry. A codec
    // without a label here is dropped silently, so a new one has to be added in both places.
    for (const QString &codec : defaultCodecValues(app_.core().mainSupportedHwdecodings()))
        for (const auto &[value, label] : labels)
            if (codec == QLatin1String(value)) rows.push_back({codec, QString::fromLatin1(label)});
    return radioCard(QStringLiteral("Default Codec"), QStringLiteral("codec-preference"), rows);
}

QWidget *DisplaySettingsPage::trackpadSpeedCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("Default trackpad speed"));
    bool ok = false;
    const int stored = app_.core().mainGetUserDefaultOption(QStringLiteral("trackpad-speed")).toInt(&ok);
    TrackpadSpeedEditor::Options o;
    // toInt() takes whole numbers only, so an empty text and "80.5" both show as 100, while "80"
    // shows as 80. The fallback is not written back.
    o.speed = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{ok ? stored : 100});
    AppInstance *app = &app_;
    // Captures the app and not the page, as storing the speed needs no rebuild.
    o.onDebouncer = [app](int speed) {
        runDetached(app->core().mainSetUserDefaultOption(QStringLiteral("trackpad-speed"), QString::number(speed)),
                    QStringLiteral("Failed to store the trackpad speed: "));
    };
    card->add(new TrackpadSpeedEditor(services_, std::move(o)));
    return card;
}

// Expects a JSON array of [key, label] pairs. The card is left out when the text does not parse,
// and also when it is an object, since array() is then empty.
QWidget *DisplaySettingsPage::privacyModeCard() {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(app_.core().mainSupportedPrivacyModeImpls().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << QStringLiteral("failed to parse supported privacy mode impls, err=") +
                                  error.errorString();
        return nullptr;
    }
    const QJsonArray impls = doc.array();
    // With fewer than two methods there is nothing to choose.
    if (impls.size() < 2) return nullptr;
    auto *card = new SettingsCard(services_, QStringLiteral("Privacy mode"));
    QString current = app_.core().mainGetOptionSync(QStringLiteral("privacy-mode-impl-key"));
    // With nothing stored, the core's default is marked as chosen but not written back, so the
    // option stays unset until the user picks a row.
    if (current.isEmpty()) current = app_.core().mainDefaultPrivacyModeImpl();
    QPointer<DisplaySettingsPage> self(this);
    AppInstance *app = &app_;
    auto choose = [self, app](const QString &value) {
        runDetached(storePrivacyMode(self, *app, value), QStringLiteral("Failed to store the privacy mode: "));
    };
    for (const auto &entry : impls) {
        const QJsonArray pair = entry.toArray();
        // toArray() gives an empty array for an entry of another type, so such entries are skipped
        // here along with pairs that are too short.
        if (pair.size() < 2) continue;
        card->add(new SettingsRadio(services_, pair.at(0).toString(), current, pair.at(1).toString(), choose));
    }
    return card;
}

QWidget *DisplaySettingsPage::otherDefaultsCard() {
    auto *card = new SettingsCard(services_, QStringLiteral("Other Default Options"));
    const bool customClient = isCustomClient(app_);
    QPointer<DisplaySettingsPage> self(this);
    AppInstance *app = &app_;
    for (const auto &[label, key] : otherDefaultSettings()) {
        const QString k = key;
        // Turning view_only off stores "N" in a custom client and an empty text elsewhere. Both
        // show as unchecked after the rebuild, because the row is checked for "Y" alone.
        auto toggle = [self, app, k, customClient](bool on) {
            // File copy and paste is on by default, so off is always stored.
            const QString off =
                k == QLatin1String("enable-file-copy-paste") || customClient ? QStringLiteral("N") : QString();
            runDetached(storeOtherDefault(self, *app, k, on ? QStringLiteral("Y") : off),
                        QStringLiteral("Failed to store a session default: "));
        };
        card->add(new DefaultOptionRow(services_, label, key, getOtherDefaultSettingOption(app_, key) == "Y",
                                       isOtherDefaultSettingReadOnly(app_, key), toggle));
    }
    return card;
}

} // namespace velmora
