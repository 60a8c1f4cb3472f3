// The Display settings tab: the defaults new remote sessions start with, and
// this machine's privacy-mode method when the core offers a choice.
#pragma once

#include "desktop/settings/settings_scroll_page.h"

#include <utility>
#include <vector>

namespace velmora {

// The on/off session defaults of the last card, as (label, option key).
const std::vector<std::pair<QString, QString>> &otherDefaultSettings();
bool isOtherDefaultSettingReadOnly(AppInstance &app, const QString &key);
QString getOtherDefaultSettingOption(AppInstance &app, const QString &key);
QCoro::Task<void> setOtherDefaultSettingOption(AppInstance &app, QString key, QString value);

// The codec rows offered: the four software codecs, then the hardware
// decoders the core's answer lists as supported.
std::vector<QString> defaultCodecValues(const QString &supportedHwdecodingsJson);

class DisplaySettingsPage : public SettingsScrollPage {
    Q_OBJECT
public:
    explicit DisplaySettingsPage(AppInstance &app, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    // A card of radio rows over one user default; choosing stores and rebuilds.
    QWidget *radioCard(const QString &title, const QString &key, const std::vector<std::pair<QString, QString>> &rows);
    QWidget *scrollStyleCard();
    QWidget *imageQualityCard();
    QWidget *codecCard();
    QWidget *trackpadSpeedCard();
    QWidget *privacyModeCard();
    QWidget *otherDefaultsCard();
    void storeThenRebuild(QString key, QString value);
};

} // namespace velmora
