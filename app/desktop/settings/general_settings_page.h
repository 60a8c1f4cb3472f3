// The General settings tab: the incoming service, theme, language, hardware
// codec, recording and the card of other client-wide switches.
#pragma once

#include "desktop/settings/settings_scroll_page.h"

namespace velmora {

class SettingsCard;
struct SettingsBuildFlags;

// What the relay-fallback field keeps of an edit: one digit, or two digits
// not starting with 0, optionally "." and at most one digit; anything else
// empties the field.
QString filterRelayFallbackDelay(const QString &text);
// Whether "Apply" may store the field's text: a text ending with "." or a
// number equal to 0 may not; an empty text may (it clears the option).
bool relayFallbackDelayApplicable(const QString &text);

class GeneralSettingsPage : public SettingsScrollPage {
    Q_OBJECT
public:
    explicit GeneralSettingsPage(AppInstance &app, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *serviceCard(const SettingsBuildFlags &flags);
    // The host's signed updater, always.
    QWidget *updateCard();
    QWidget *themeCard();
    QWidget *languageCard();
    QWidget *hardwareCodecCard();
    QWidget *audioInputCard(const SettingsBuildFlags &flags);
    QWidget *recordingCard(const SettingsBuildFlags &flags);
    QWidget *waylandCard();
    QWidget *otherCard(const SettingsBuildFlags &flags);
    QWidget *relayFallbackRow(SettingsCard *card);

    bool serviceButtonEnabled_ = true;
    // Known once the core has answered; the wallpaper row waits for it.
    std::optional<bool> removeWallpaperSupported_;
    bool scrollToMinToolbar_ = false;
};

} // namespace velmora
