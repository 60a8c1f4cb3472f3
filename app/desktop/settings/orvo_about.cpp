/*
 * Builds the About body once, in the constructor, as a single column: a framed brand panel, the
 * support block and the licences button. Afterwards two clicks lead back into this class: the
 * website button goes through openAddress, which falls back to a toast, and the licences button
 * goes through showLicences, which turns the bundledLicences table into a dialog. The dialog's
 * closures hold copies of what they need and do not refer to the page.
 */
#include "desktop/settings/orvo_about.h"

#include "common/widgets/dialog_buttons.h"
#include "common/widgets/message_box.h"
#include "common/widgets/small_views.h"
#include "common/widgets/svg_icon.h"
#include "common/widgets/toast.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {
namespace {

// Both icons fill with currentColor and carry no colour of their own; the svgIcon calls below pass
// white for the website button and the highlight colour for the licences button.
const QByteArray kOpenIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 19H5V5h7V3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-7h-2zM14 3v2h3.59l-9.83 9.83 1.41 1.41L19 6.41V10h2V3z"/></svg>)";
const QByteArray kDocumentIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8zm4 18H6V4h7v5h5zM8 12h8v2H8zm0 4h8v2H8z"/></svg>)";

// Plain text keeps Qt from guessing at rich text, so a version such as "1.0 <b>" would appear with
// its angle brackets. Mouse selection lets the user copy the value.
QLabel *selectable(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The entries point at string literals and own nothing. showLicences reads them as Latin-1, so
// keep new entries to plain ASCII; a row added here appears in the dialog without further changes.
const std::vector<BundledLicence> &bundledLicences() {
    static const std::vector<BundledLicence> licences = {
        {"Qt 6", "LGPL-3.0", "https://www.gnu.org/licenses/lgpl-3.0.html"},
        {"QCoro", "MIT", "https://opensource.org/license/mit"},
        {"nlohmann-json", "MIT", "https://opensource.org/license/mit"},
        {"libvterm", "MIT", "https://opensource.org/license/mit"},
        {"libqrencode", "LGPL-2.1", "https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html"},
        {"libsodium", "ISC", "https://opensource.org/license/isc-license-txt"},
        {"libsecret", "LGPL-2.1", "https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html"},
        {"libcurl", "curl", "https://curl.se/docs/copyright.html"},
        {"zlib", "Zlib", "https://zlib.net/zlib_license.html"},
    };
    return licences;
}

// services is copied, but dialogManager is held by reference and must outlive this widget, as
// showLicences uses it on a later click.
OrvoAbout::OrvoAbout(const UiServices &services, OverlayDialogManager &dialogManager, const QString &versionLabel,
                     const QString &buildDate, SupportFieldReader reader, QWidget *parent)
    : QWidget(parent), services_(services), dialogManager_(dialogManager) {
    setObjectName(QStringLiteral("OrvoAbout"));
    setMaximumWidth(720);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(16);
    auto *heading = new QLabel(QStringLiteral("關於"), this);
    QFont hf = heading->font();
    hf.setPixelSize(20);
    heading->setFont(hf);
    col->addWidget(heading);

    // Lightness runs from 0 to 255. A #202020 window gives 32 and so the dark panel colour; a
    // white one gives 255 and the white panel.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("OrvoAboutPanel"));
    // The selector ties the border and background to the object name set just above. A bare rule
    // would also reach the labels inside, which are QFrames too, and draw a border round each.
    panel->setStyleSheet(
        QStringLiteral("#OrvoAboutPanel{background:%1;border:1px solid palette(mid);border-radius:12px;}")
            .arg(dark ? QStringLiteral("#2b2b2b") : QStringLiteral("#ffffff")));
    auto *inner = new QVBoxLayout(panel);
    inner->setContentsMargins(20, 20, 20, 20);
    inner->setSpacing(10);
    auto *brand = new QHBoxLayout;
    brand->addWidget(loadIcon(60, panel));
    auto *names = new QVBoxLayout;
    auto *maker = new QLabel(QStringLiteral("Pellam科技"), panel);
    // The placeholder colour serves as muted text here and again for the captions that pair makes
    // below.
    QPalette dim = maker->palette();
    dim.setColor(QPalette::WindowText, dim.color(QPalette::PlaceholderText));
    maker->setPalette(dim);
    names->addWidget(maker);
    auto *product = new QLabel(QStringLiteral("Brisel"), panel);
    QFont pf = product->font();
    pf.setPixelSize(24);
    pf.setBold(true);
    product->setFont(pf);
    names->addWidget(product);
    brand->addLayout(names);
    brand->addStretch(1);
    inner->addLayout(brand);
    auto *slogan = new QLabel(QStringLiteral("您的雲端電腦，隨時在手邊。"), panel);
    QFont sf = slogan->font();
    sf.setWeight(QFont::DemiBold);
    slogan->setFont(sf);
    inner->addWidget(slogan);
    auto *pitch = new QLabel(
        QStringLiteral(
            "登入會員帳號，即可管理與連線您的雲端電腦。從日常工作到多台設備切換，讓遠端操作更直覺、更方便。"),
        panel);
    pitch->setWordWrap(true);
    inner->addWidget(pitch);
    auto *website = new QPushButton(QStringLiteral("前往Pellam科技官網"), panel);
    website->setObjectName(QStringLiteral("MakerWebsiteButton"));
    website->setIcon(svgIcon(kOpenIcon, QColor(Qt::white)));
    website->setStyleSheet(QStringLiteral("QPushButton{background:palette(highlight);color:white;border:none;"
                                          "border-radius:6px;padding:8px 16px;}"));
    connect(website, &QPushButton::clicked, this, [this] { openAddress(QUrl(kMakerWebsite)); });
    auto *websiteRow = new QHBoxLayout;
    websiteRow->addWidget(website);
    websiteRow->addStretch(1);
    inner->addLayout(websiteRow);
    auto *line = new QFrame(panel);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:palette(mid);border:none;"));
    inner->addWidget(line);
    auto *facts = new QHBoxLayout;
    facts->setSpacing(24);
    // Adds one caption-over-value column to the facts row. Only the value label gets the object
    // name. The stretch at the bottom keeps both lines at the top when a neighbouring column is
    // taller. It captures by reference, so it must not be kept beyond the constructor.
    auto pair = [&](const QString &label, const QString &value, const char *name) {
        auto *box = new QVBoxLayout;
        box->setSpacing(2);
        auto *l = selectable(label, panel);
        l->setPalette(dim);
        box->addWidget(l);
        auto *v = selectable(value, panel);
        v->setObjectName(QString::fromLatin1(name));
        box->addWidget(v);
        box->addStretch(1);
        facts->addLayout(box);
    };
    pair(QStringLiteral("應用程式"), QStringLiteral("遠端控制端"), "AboutAppValue");
    pair(QStringLiteral("版本"), versionLabel, "AboutVersionValue");
    // A blank or whitespace-only date leaves the column out, while the support block below still
    // receives the date as given.
    if (!buildDate.trimmed().isEmpty()) pair(QStringLiteral("建置日期"), buildDate, "AboutBuildDateValue");
    facts->addStretch(1);
    inner->addLayout(facts);
    col->addWidget(panel);

    // reader is moved away here and must not be used later in the constructor.
    supportInfo_ = new TarrowSupportInfo(services_, versionLabel, buildDate, std::move(reader), this);
    col->addWidget(supportInfo_);

    auto *licences = new QToolButton(this);
    licences->setObjectName(QStringLiteral("LicencesButton"));
    licences->setText(QStringLiteral("開源授權"));
    licences->setIcon(svgIcon(kDocumentIcon, palette().color(QPalette::Highlight)));
    licences->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    licences->setAutoRaise(true);
    connect(licences, &QToolButton::clicked, this, [this] { showLicences(); });
    col->addWidget(licences, 0, Qt::AlignLeft);
}

// The tests short-circuit, so openUrl is not tried for an invalid address or another scheme; those
// cases and a failed launch all fall through to the toast. QUrl stores the scheme in lower case,
// so an address typed with HTTPS passes as well. A hidden page shows no toast.
void OrvoAbout::openAddress(const QUrl &url) {
    // Only web addresses of our own reach the browser.
    if (url.isValid() && url.scheme() == QLatin1String("https") && QDesktopServices::openUrl(url)) return;
    if (isVisible()) showToast(window(), services_, QStringLiteral("無法開啟瀏覽器，請手動前往 ") + url.toString());
}

void OrvoAbout::showLicences() {
    QStringList lines{QStringLiteral("Brisel 使用下列開放原始碼程式庫，各依其授權條款散布：")};
    // The three-argument form of arg fills the placeholders in one pass, so a percent sign inside
    // a value is not taken for another placeholder. The first row starts "Qt 6 — LGPL-3.0 — ",
    // followed by its address.
    for (const BundledLicence &l : bundledLicences())
        lines << QStringLiteral("%1 — %2 — %3")
                     .arg(QString::fromLatin1(l.library), QString::fromLatin1(l.licence),
                          QString::fromLatin1(l.address));
    // Copied into a local so that the closures below capture values and not this; the dialog
    // belongs to the manager and may outlast the page.
    const UiServices services = services_;
    const QString text = lines.join('\n');
    msgBoxCommon(
        dialogManager_, QStringLiteral("開源授權"),
        [services, text] {
            auto *content = createDialogContent(services, text);
            content->setObjectName(QStringLiteral("LicencesText"));
            return content;
        },
        [services](std::function<void()> close) {
            auto *ok = dialogButton(services, QStringLiteral("OK"), close);
            ok->setObjectName(QStringLiteral("LicencesOkButton"));
            return std::vector<QWidget *>{ok};
        });
}

} // namespace velmora
