// The body of the About tab: the brand, the member service's pitch, the
// version details, the support report block and the open-source notice.
#pragma once

#include "common/ui_services.h"
#include "desktop/settings/tarrow_support_info.h"

#include <QWidget>

class QUrl;

namespace velmora {

class OverlayDialogManager;

// The maker's website and the licences of the libraries the app ships with.
inline const QString kMakerWebsite = QStringLiteral("https://pellam.example/");
struct BundledLicence {
    const char *library;
    const char *licence;
    const char *address;
};
const std::vector<BundledLicence> &bundledLicences();

class OrvoAbout : public QWidget {
    Q_OBJECT
public:
    // The support block reads this machine's facts with reader.
    OrvoAbout(const UiServices &services, OverlayDialogManager &dialogManager, const QString &versionLabel,
              const QString &buildDate, SupportFieldReader reader, QWidget *parent = nullptr);

    TarrowSupportInfo *supportInfo() const { return supportInfo_; }
    // Opens the address in the system's browser; says where to go when it cannot.
    void openAddress(const QUrl &url);

private:
    void showLicences();

    UiServices services_;
    OverlayDialogManager &dialogManager_;
    TarrowSupportInfo *supportInfo_;
};

} // namespace velmora
