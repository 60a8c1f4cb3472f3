// Where the user sets the servers the core uses: the ID/Relay Server
// dialog, its import and export buttons, and the checked save both share.
#pragma once

#include "common/server_config.h"
#include "common/widgets/dialog_fields.h"
#include "platform/rx.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class OverlayDialogManager;

// The fields of the open dialog, in the order ID, relay, API, key, and the
// error lines under the first three.
using ServerControllers = std::array<std::shared_ptr<TextController>, 4>;
using ServerErrorTexts = std::array<std::shared_ptr<Rx<QString>>, 3>;

// Cleans the set (trims; drops one trailing "/" of each address), tests
// the ID and relay servers through the core and checks the API scheme,
// writing each answer into its error text; stores the four options only
// when every check passed. A changed API server signs the user out of the
// old one. Answers whether the set was stored.
QCoro::Task<bool> setServerConfig(AppInstance &app, std::optional<ServerControllers> controllers,
                                  ServerErrorTexts errors, ServerConfig config);

// Reads a pasted share text and, when it names an ID server, starts the
// checked save, toasting over toastWindow how it went. Answers the decoded
// set at once, without waiting for the save; none when nothing was read.
// While busy is set no save starts; the save sets it for its length.
std::optional<ServerConfig> importConfig(AppInstance &app, QWidget *toastWindow,
                                         std::optional<ServerControllers> controllers, ServerErrorTexts errors,
                                         std::optional<QString> text, std::shared_ptr<Rx<bool>> busy = {});

// "Import server config" and "Export Server Config" over the clipboard.
class ServerConfigImportExportButtons : public QWidget {
public:
    ServerConfigImportExportButtons(AppInstance &app, ServerControllers controllers, ServerErrorTexts errors,
                                    std::shared_ptr<Rx<bool>> busy, QWidget *parent = nullptr);
};

// Opens the dialog with the core's current servers; completes once shown.
QCoro::Task<void> showServerSettings(AppInstance &app, OverlayDialogManager &dialogManager,
                                     std::function<void()> refresh = {});
void showServerSettingsWithValue(AppInstance &app, const ServerConfig &config, OverlayDialogManager &dialogManager,
                                 std::function<void()> refresh = {});

} // namespace velmora
