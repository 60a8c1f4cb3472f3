// The link between a file-transfer tab and the transfer dock of the peer's
// remote window: whether the tab runs docked (its window unseen), and the
// slots its dropped-files panel and its window fill in so the dock can
// read and steer the transfer.
#pragma once

#include "platform/rx.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace velmora {

struct TransferDockLink {
    explicit TransferDockLink(bool startDocked = false) : docked(startDocked) {}
    Rx<bool> docked;
    // Set by the panel while it is shown; a map in the snapshot's key order.
    std::function<nlohmann::ordered_json()> snapshot;
    std::function<void(const QString &command)> command;
    // Set by the window: undocks the tab and brings its window to the front.
    std::function<void()> open;
};

using TransferDockLinkPtr = std::shared_ptr<TransferDockLink>;

} // namespace velmora
