#pragma once
// The updater's shell keys:
//   "plugin:updater|check" {}            → null, or {rid, version, currentVersion, body, date},
//                                          the release held under `rid`
//   "plugin:updater|download_and_install" {rid, onEvent}
//                                        → null once installed; `onEvent` (a page callback id)
//                                          gets {event:"Started", data:{contentLength}},
//                                          {event:"Progress", data:{chunkLength}}, {event:"Finished"}
//   "plugin:resources|close" {rid}      → null; the held release is dropped
// Bodies run on the blocking pool.

#include <filesystem>
#include <functional>
#include <memory>

#include "ipc/router.h"
#include "platform/updater/updater.h"

namespace ql::platform::updater {

// `on_installed` gets the new executable's path after an install (the restart starts it).
void register_updater_keys(ipc::Router& router, std::shared_ptr<const Updater> updater,
                           std::function<void(const std::filesystem::path&)> on_installed);

}  // namespace ql::platform::updater
