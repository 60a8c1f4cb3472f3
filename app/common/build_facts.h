// Facts about the build: the addresses of the product's pages, and the
// edition answers of the core that screens ask often, asked once per window
// and then kept.
#pragma once

#include <QString>

namespace velmora {

class AppInstance;

// The product's pages, settings of this build: its home page (the
// powered-by line), its download page, its privacy policy and the prefix of
// its release pages.
inline const QString kProductHomePage = QStringLiteral("https://velmora.example/");
inline const QString kDownloadPage = QStringLiteral("https://velmora.example/download");
// The privacy policy the installer's agreement link opens.
inline const QString kAgreementPage = QStringLiteral("https://velmora.example/privacy");
inline const QString kReleasePagePrefix = QStringLiteral("https://velmora.example/releases/tag/");

// Asked of the core once per window, then kept.
bool isCustomClient(AppInstance &app);
// Kept once the core answered a non-empty name; asked again until then.
QString appName(AppInstance &app);

} // namespace velmora
