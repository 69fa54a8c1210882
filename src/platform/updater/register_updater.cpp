/*
 * Connects the page's updater commands to the shared Updater. A check stores the release it found
 * in a Held object and answers with a numeric id; a later install looks that id up, and a close
 * erases it, so the page only hands back an id and never supplies a package address or signature
 * itself. The handlers share that one Held, whose mutex covers the map and the id counter while an
 * atomic flag admits one install at a time. Network and disk work is queued on the blocking pool,
 * and each path through a handler ends in one reply.
 */
#include "platform/updater/register_updater.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "runtime/tasks.h"

namespace ql::platform::updater {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::updater";

using Json = nlohmann::ordered_json;

// The releases a page holds between check and install, by resource id.
struct Held {
    // Guards releases and next_rid. It is held only for a map operation, never across a download
    // or a reply.
    std::mutex mutex;
    std::map<std::uint64_t, FeedRelease> releases;
    // Ids count up from 1 and are not reused, so a closed id cannot come to mean a later release.
    // Two checks that find the same version get two ids.
    std::uint64_t next_rid = 1;
    // True from the moment an install is accepted until its download_and_install call has
    // returned. It is atomic because it is set on the calling thread and cleared on a pool thread.
    std::atomic<bool> installing{false};
};

// Reads a non-negative integer argument. A missing name, a non-object args, -1, 7.0 or "7" all
// give nullopt, so the caller can refuse them without catching a JSON exception.
std::optional<std::uint64_t> unsigned_arg(const nlohmann::json& args, const char* name) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(name);
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

Json event_record(const DownloadEvent& e) {
    switch (e.kind) {
        case DownloadEvent::Kind::Started:
            // An unannounced length is sent as an explicit null, so the contentLength key is
            // present either way.
            return Json{{"event", "Started"},
                        {"data", {{"contentLength", e.content_length ? Json(*e.content_length) : Json(nullptr)}}}};
        case DownloadEvent::Kind::Progress: return Json{{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
        case DownloadEvent::Kind::Finished: break;
    }
    // Finished leaves the switch to end here and carries no data member.
    return Json{{"event", "Finished"}};
}

}  // namespace

void register_updater_keys(ipc::Router& router, std::shared_ptr<const Updater> updater,
                           std::function<void(const std::filesystem::path&)> on_installed) {
    // Shared ownership keeps the state alive for as long as a registered handler or a queued task
    // still refers to it.
    auto held = std::make_shared<Held>();

    // Network and disk work: the blocking pool, never the caller's thread.
    router.register_shell_command("plugin:updater|check", [updater, held](const ipc::CallContext&, std::string,
                                                                          nlohmann::json, ipc::Reply reply) {
        runtime::spawn_blocking([updater, held, reply] {
            auto found = updater->check();
            if (!found) {
                log_warn(LOG_TARGET, "update check failed: {}", found.error().message);
                reply(found.error());
                return;
            }
            // The outer result says whether the check worked, the inner optional whether there is
            // something newer. Being up to date is therefore a null answer, not an error.
            if (!*found) {
                reply(Json(nullptr));
                return;
            }
            const FeedRelease& r = **found;
            Json answer;
            {
                // Taking the id and storing the release happen under one lock, so concurrent
                // checks cannot get the same id. The remaining fields come from the task's own
                // result and need no lock.
                std::lock_guard lock(held->mutex);
                const auto rid = held->next_rid++;
                held->releases[rid] = r;
                answer["rid"] = rid;
            }
            answer["version"] = r.version;
            answer["currentVersion"] = updater->config().current_version;
            answer["body"] = r.notes.empty() ? Json(nullptr) : Json(r.notes);
            answer["date"] = r.pub_date.empty() ? Json(nullptr) : Json(r.pub_date);
            reply(std::move(answer));
        });
    });

    router.register_shell_command(
        "plugin:updater|download_and_install",
        [updater, held, on_installed](const ipc::CallContext& context, std::string, nlohmann::json args, ipc::Reply reply) {
            const auto rid = unsigned_arg(args, "rid");
            const auto on_event = unsigned_arg(args, "onEvent");
            if (!rid || !on_event) {
                reply(Error{ErrorKind::InvalidInput, "download_and_install needs `rid` and `onEvent`"});
                return;
            }
            std::optional<FeedRelease> release;
            {
                std::lock_guard lock(held->mutex);
                // The release is copied, not taken out. It stays under its id after a failed
                // install, so the page can try again with the same id, and a close during the
                // download does not disturb the running task.
                if (auto it = held->releases.find(*rid); it != held->releases.end()) release = it->second;
            }
            if (!release) {
                reply(Error{ErrorKind::NotFound, fmt::format("no pending update with resource id {}", *rid)});
                return;
            }
            // exchange returns the previous value, so of two simultaneous calls exactly one sees
            // false and goes on. This has to stay the last check: a refusal after it would return
            // with the flag still set and block later installs.
            if (held->installing.exchange(true)) {
                reply(Error{ErrorKind::InvalidInput, "an update is already being installed"});
                return;
            }
            // The context is only a reference to the caller's object, so the queued task takes its
            // own copy of the callback.
            auto send = context.send_to_callback;
            runtime::spawn_blocking([updater, held, on_installed, release = std::move(*release), send, id = *on_event, reply] {
                auto installed = updater->download_and_install(release, [&](const DownloadEvent& e) {
                    if (send) send(id, event_record(e));
                });
                // Cleared before the result is looked at, so success and failure both allow
                // another install.
                held->installing = false;
                if (!installed) {
                    log_error(LOG_TARGET, "update to {} failed: {}", release.version, installed.error().message);
                    reply(installed.error());
                    return;
                }
                // The new path is handed over before the page is answered, so it is already known
                // when the page reacts to the reply.
                if (on_installed) on_installed(*installed);
                reply(Json(nullptr));
            });
        });

    router.register_shell_command("plugin:resources|close", [held](const ipc::CallContext&, std::string,
                                                                   nlohmann::json args, ipc::Reply reply) {
        // Closing a resource that is already gone is harmless.
        if (auto rid = unsigned_arg(args, "rid")) {
            std::lock_guard lock(held->mutex);
            held->releases.erase(*rid);
        }
        reply(Json(nullptr));
    });
}

}  // namespace ql::platform::updater
