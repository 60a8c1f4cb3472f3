/*
 * Builds the member controller from parts that all reach the core through its string calls, each
 * kind of command under its own prefix. The lambdas hold the core by reference, so it must outlive
 * the controller.
 */
#include "orvo/orvo_connection.h"

#include "generated_bridge/velmora_impl.h"
#include "orvo/orvo_service_base.h"

namespace velmora {

QString orvoBridge(VelmoraImpl &core, const nlohmann::ordered_json &op) {
    return core.mainGetCommonSync(QStringLiteral("brisel-orvo:") + QString::fromStdString(op.dump()));
}

namespace {
const QString kStorePrefix = QStringLiteral("brisel-mac-orvo-store:production:");
} // namespace

bool orvoSignInCanBeKept(VelmoraImpl &core) {
    // Anything but "no" counts as yes, an empty answer included.
    return core.mainGetCommonSync(kStorePrefix + QStringLiteral("can-keep")) != QLatin1String("no");
}

std::unique_ptr<OrvoController> makeOrvoController(VelmoraImpl &core) {
    const QString base = orvoServiceBaseFrom(core.mainGetBuildinOption(QStringLiteral("orvo-service-base")));
    auto clock = makeQtUiClock();
    // The api, its failure log and the controller share one clock.
    auto api = std::make_unique<OrvoApi>(base, std::make_shared<OrvoFailureLog>(clock), clock);
    MacOrvoSessionStore store(
        [&core](const QString &command) { return core.mainGetCommonSync(kStorePrefix + command); });
    return std::make_unique<OrvoController>(
        std::move(api), std::move(store), [&core](const nlohmann::ordered_json &op) { return orvoBridge(core, op); },
        clock);
}

} // namespace velmora
