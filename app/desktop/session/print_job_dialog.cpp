/*
 * Asks the user what to do with a print job and sends the answer to the core. showPrintJobDialog
 * loads the stored options into one shared PrintChoice, which the widgets' handlers change until a
 * button is pressed. OK hands it to answer(), which checks the job, sends the response and stores
 * the choice if asked to; Cancel sends no response. Calls that send or store run detached, so the
 * dialog does not wait for them, and handlers that need the session first check that it still
 * exists.
 */
#include "desktop/session/print_job_dialog.h"

#include "common/option_helpers.h"
#include "common/printer_options.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session/session_dialog_parts.h"
#include "desktop/session_notices.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velmora {
namespace {

using namespace session_dialog_parts;

constexpr int kRowHeight = 30;
constexpr int kListWidth = 500;
const QString kSelected = QStringLiteral("selected");
const QString kSaveSettingsKey = QStringLiteral("allow-printer-dialog-save");

// What the open dialog holds until OK or Cancel.
struct PrintChoice {
    bool saveSettings = false;
    bool dontShowAgain = false;
    QString selectedPrinter;
    QString action; // empty: the default printer
};

// Paints the chosen printer's row: full accent while the list is in use,
// half of it while the default printer is chosen.
void paintRows(QListWidget *list, const PrintChoice &choice, QColor accent) {
    // The colour came in by value, so halving its alpha here does not add up over repeated
    // repaints.
    if (choice.action != kSelected) accent.setAlphaF(0.5);
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        // Rows are matched by their text, so two printers with the same name are both painted. The
        // others get an empty brush, which clears the paint of an earlier choice.
        const bool chosen = item->text() == choice.selectedPrinter;
        item->setBackground(chosen ? QBrush(accent) : QBrush());
    }
}

// Qt's own selection is switched off because paintRows shows the chosen row; a click only arrives
// as itemClicked.
QListWidget *printerList(const QStringList &names, QWidget *parent) {
    auto *list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("printerList"));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QFont font = list->font();
    font.setPixelSize(14);
    for (const QString &name : names) {
        auto *item = new QListWidgetItem(name, list);
        item->setSizeHint(QSize(kListWidth, kRowHeight));
        item->setFont(font);
    }
    // The height follows the clamped row count: 2 names give 3 rows and 90 pixels, 12 names give 8
    // rows and 240 pixels, with the rest reached by scrolling.
    list->setFixedSize(kListWidth, kRowHeight * printerListRows(int(names.size())));
    return list;
}

// Sends the answer; false when the job cannot be answered.
bool answer(FFI &bundle, const EventMap &job, const PrintChoice &choice) {
    // Both fields are checked for presence and type before anything is sent or stored, so a
    // malformed job leaves no half-finished answer behind.
    const auto idField = job.find("id");
    const auto pathField = job.find("path");
    if (idField == job.end() || !idField->is_number_integer() || pathField == job.end() || !pathField->is_string()) {
        qWarning().noquote() << QStringLiteral("print job without an integer id and a path: ") +
                                    QString::fromStdString(job.dump());
        return false;
    }
    const int64_t id = idField->get<int64_t>();
    // The id is read as 64 bits and checked before the cast below; otherwise 4294967297 would be
    // cut to 1 and answer a different job.
    if (id < INT32_MIN || id > INT32_MAX) {
        qWarning().noquote() << QStringLiteral("print job id out of range: %1").arg(id);
        return false;
    }
    VelmoraImpl &core = bundle.instance().core();
    // With the default printer in use the name goes out empty, even if a row was picked in the
    // list before.
    const QString printer = choice.action.isEmpty() ? QString() : choice.selectedPrinter;
    runDetached(core.sessionPrinterResponse(bundle.sessionId(), int32_t(id),
                                            QString::fromStdString(pathField->get<std::string>()), printer),
                QStringLiteral("answering the print job: "));
    // Don't-show-again stores the printer and the action too, even when the save box is unticked,
    // so the choice is on record along with the automatic printing set below.
    if (choice.saveSettings || choice.dontShowAgain) {
        runDetached(core.mainSetLocalOption(QLatin1String(kPrinterSelectedNameKey), printer),
                    QStringLiteral("storing the printer: "));
        runDetached(core.mainSetLocalOption(QLatin1String(kPrinterJobActionKey), choice.action),
                    QStringLiteral("storing the print action: "));
    }
    if (choice.dontShowAgain)
        runDetached(mainSetLocalBoolOption(bundle.instance(), QStringLiteral("allow-printer-auto-print"), true),
                    QStringLiteral("storing automatic printing: "));
    return true;
}

} // namespace

int printerListRows(int printers) { return std::clamp(printers, 3, 8); }

void showPrintJobDialog(FFI &bundle, EventMap job) {
    AppInstance &app = bundle.instance();
    const PrinterOptions options = PrinterOptions::load(app);
    // Shared, because the builder and the handlers outlive this call and must all see the same
    // choice.
    auto choice = std::make_shared<PrintChoice>();
    choice->saveSettings = mainGetLocalBoolOptionSync(app, kSaveSettingsKey);
    choice->selectedPrinter = options.selectedName;
    // A stored "dismiss" comes from an earlier Cancel with don't-show-again. It is no printer
    // choice, so the dialog opens on the default printer instead.
    choice->action = options.action == QLatin1String("dismiss") ? QString() : options.action;

    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    QPointer<FFI> session(&bundle);
    const QColor accent = app.theme().currentLook().details.accent;
    // The builder captures copies of what it needs, since it may run after this function has
    // returned; the bundle is held only through the guarded pointer.
    OverlayDialogManager::Builder<bool> builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                      QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *tip = new QLabel(services.tr(QStringLiteral("print-incoming-job-confirm-tip")), content);
        tip->setWordWrap(true);
        layout->addWidget(tip);

        auto *useDefault = new QRadioButton(services.tr(QStringLiteral("use-the-default-printer-tip")), content);
        useDefault->setObjectName(QStringLiteral("printerDefault"));
        auto *useSelected = new QRadioButton(services.tr(QStringLiteral("use-the-selected-printer-tip")), content);
        useSelected->setObjectName(QStringLiteral("printerSelected"));
        (choice->action == kSelected ? useSelected : useDefault)->setChecked(true);
        layout->addWidget(useDefault);
        layout->addWidget(useSelected);

        QListWidget *list = printerList(options.printerNames, content);
        layout->addWidget(list);
        paintRows(list, *choice, accent);
        // One connection serves both radio buttons: they share a parent and exclude each other, so
        // choosing the default switches this one off. It is made after the initial setChecked,
        // which is why the rows are painted once by hand above.
        QObject::connect(useSelected, &QRadioButton::toggled, list, [list, choice, accent](bool on) {
            choice->action = on ? kSelected : QString();
            paintRows(list, *choice, accent);
        });
        QObject::connect(list, &QListWidget::itemClicked, list, [list, choice, accent](QListWidgetItem *item) {
            // While the default printer is in use, clicks in the list change nothing.
            if (choice->action != kSelected) return;
            choice->selectedPrinter = item->text();
            paintRows(list, *choice, accent);
        });

        auto *save = denseCheckBox(services.tr(QStringLiteral("save-settings-tip")), choice->saveSettings, content);
        save->setObjectName(QStringLiteral("printerSaveSettings"));
        QObject::connect(save, &QCheckBox::toggled, save, [session, choice](bool) {
            // The box was created with this same value, so flipping on each toggle keeps the two
            // in step. The setting is stored at once and therefore survives a Cancel.
            choice->saveSettings = !choice->saveSettings;
            if (session)
                runDetached(mainSetLocalBoolOption(session->instance(), kSaveSettingsKey, choice->saveSettings),
                            QStringLiteral("storing the print dialog choice: "));
        });
        auto *dontShow = denseCheckBox(services.tr(QStringLiteral("dont-show-again-tip")), false, content);
        dontShow->setObjectName(QStringLiteral("printerDontShowAgain"));
        QObject::connect(dontShow, &QCheckBox::toggled, dontShow,
                         [choice](bool) { choice->dontShowAgain = !choice->dontShowAgain; });
        layout->addWidget(save);
        layout->addWidget(dontShow);

        auto ok = [session, job, choice, close] {
            // The dialog closes only after answer() has accepted the job. If the session is gone,
            // OK does nothing.
            if (session && answer(*session, job, *choice)) close(true);
        };
        auto cancel = [session, choice, close] {
            // Refusing tells the peer nothing; only the kept choice is stored.
            if (session && choice->dontShowAgain)
                runDetached(session->instance().core().mainSetLocalOption(QLatin1String(kPrinterJobActionKey),
                                                                          QStringLiteral("dismiss")),
                            QStringLiteral("storing the print action: "));
            close(false);
        };
        CustomAlertDialog *dialog =
            cancelOkDialog(services, CustomAlertDialog::titleLabel(services, QStringLiteral("Incoming Print Job")),
                           content, ok, cancel);
        return dialog;
    };
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("print job: "));
}

} // namespace velmora
