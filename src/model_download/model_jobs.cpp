/*
 * Records which models have a running job or a start-up clean-up, and lists, deletes and cancels
 * on the strength of that record. One mutex guards both collections, and an id is in at most one
 * of them: begin_model_job waits for a clean-up of its id, while begin_model_cleanup declines at
 * once if the id is taken. A begin call that succeeds must be matched by its end call. The source
 * helpers label and order download addresses by the hosts they contain.
 */
#include "model_download/model_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/log.h"
#include "model_download/model_hosts.h"
#include "shared/text_utils.h"
#include "model_download/models_directory.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;
constexpr const char* LOG_TARGET = "app_lib::model_download";

struct Registry {
    std::mutex mutex;
    std::condition_variable cleaned;
    // std::less<> allows lookups by string_view without building a string.
    std::map<std::string, runtime::CancelFlag, std::less<>> jobs;
    std::set<std::string, std::less<>> cleaning;  // ids whose leftovers start-up is removing
};

Registry& registry() {
    static Registry r;
    return r;
}

// A job or a delete asked for while start-up removes the id's leftovers waits for it: the
// clean-up is brief, and the user's request is not a second job.
void wait_for_cleanup(Registry& r, std::unique_lock<std::mutex>& lock, std::string_view id) {
    // The lock is released while waiting, so registry state read earlier must be read again. The
    // predicate is needed because notify_all also wakes threads waiting for other ids.
    r.cleaned.wait(lock, [&] { return !r.cleaning.contains(id); });
}

bool contains(std::string_view address, const std::string& host) {
    // find succeeds at position 0 for an empty string, so without the first test an empty host
    // would match each address.
    return !host.empty() && address.find(host) != std::string_view::npos;
}

}  // namespace

Result<runtime::CancelFlag> begin_model_job(const std::string& id) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    wait_for_cleanup(r, lock, id);
    if (r.jobs.contains(id)) return keyed_error(ErrorKind::InvalidInput, message_keys::JOB_RUNNING, {});
    runtime::CancelFlag flag;
    // The registry keeps one copy and the caller gets another; cancelling through the stored one
    // relies on copies sharing their state.
    r.jobs.emplace(id, flag);
    return flag;
}

void end_model_job(const std::string& id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.jobs.erase(id);
}

bool model_job_registered(const std::string& id) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    wait_for_cleanup(r, lock, id);
    return r.jobs.contains(id);
}

// Never waits: a busy model is simply left out of the start-up clean-up.
bool begin_model_cleanup(const std::string& id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.jobs.contains(id) || r.cleaning.contains(id)) return false;
    r.cleaning.insert(id);
    return true;
}

void end_model_cleanup(const std::string& id) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.cleaning.erase(id);
    }
    // Notified after the lock is released, so woken threads need not block on it at once.
    r.cleaned.notify_all();
}

std::string source_label(std::string_view address) {
    const ModelHosts& h = model_hosts();
    if (contains(address, h.code_proxy)) return "gh-proxy 镜像";
    if (contains(address, h.code_host)) return "GitHub";
    if (contains(address, h.hub_mirror)) return "hf-mirror 镜像";
    if (contains(address, h.hub)) return "HuggingFace";
    if (contains(address, h.second_hub)) return "ModelScope";
    return "官方源";
}

bool is_mirror_source(const ModelSource& source) {
    const ModelHosts& h = model_hosts();
    const std::string& a = source.address();
    // The second hub counts as a mirror for the ordering, although source_label gives it a name of
    // its own.
    return contains(a, h.code_proxy) || contains(a, h.hub_mirror) || contains(a, h.second_hub);
}

std::vector<const ModelSource*> sort_sources_mirror_first(const ModelSpec& spec) {
    std::vector<const ModelSource*> out;
    for (const auto& s : spec.sources) out.push_back(&s);
    // A stable sort keeps the catalogue's order within each group: hub A, mirror B, hub C, mirror
    // D become B, D, A, C. The pointers refer into spec.sources and are valid only as long as that
    // vector is unchanged.
    std::stable_sort(out.begin(), out.end(), [](const ModelSource* a, const ModelSource* b) {
        return is_mirror_source(*a) && !is_mirror_source(*b);
    });
    return out;
}

std::vector<nlohmann::ordered_json> get_downloadable_models() {
    const fs::path models_dir = model_download::current_models_dir();
    auto& r = registry();
    // Held while the install tests run, so a job that starts or ends meanwhile waits.
    std::lock_guard lock(r.mutex);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& spec : model_catalogue()) {
        auto sources = nlohmann::ordered_json::array();
        for (const auto& s : spec.sources)
            sources.push_back({{"label", source_label(s.address())}, {"urls", source_urls(s)}});
        // The job map is read directly because the mutex is already held; model_job_registered
        // would lock it a second time. Imports share the registry, so they show as "downloading"
        // too.
        out.push_back({{"id", spec.id},
                       {"displayName", spec.display_name},
                       {"installed", model_files_present(models_dir, spec)},
                       {"downloading", r.jobs.contains(spec.id)},
                       {"sizeBytes", spec.size_bytes},
                       {"sources", std::move(sources)}});
    }
    return out;
}

Result<void> delete_model(const std::string& model_id) {
    const ModelSpec* spec = find_model_spec(model_id);
    if (!spec) return Error{ErrorKind::NotFound, fmt::format("Unknown model: {}", model_id)};
    // Removing files under a running download or import would leave it writing into a
    // folder the user believes gone.
    if (model_job_registered(spec->id)) return keyed_error(ErrorKind::InvalidInput, message_keys::JOB_RUNNING, {});
    const fs::path dir = model_download::current_models_dir() / spec->dir_name;
    std::error_code ec;
    (void)fs::status(dir, ec);
    // A failed lookup gives the same answer as a missing directory.
    if (ec || !fs::exists(dir, ec))
        return Error{ErrorKind::NotFound, fmt::format("Model {} is not installed", model_id)};
    fs::remove_all(dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to delete model: {}", ec.message())};
    log_info(LOG_TARGET, "Deleted model {} at {}", model_id, shared::utf8_lossy(dir.string()));
    return {};
}

Result<void> cancel_model_download(const std::string& model_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.jobs.find(model_id);
    if (it == r.jobs.end())
        return Error{ErrorKind::NotFound, fmt::format("Model {} is not downloading", model_id)};
    // This only raises the flag. The entry stays, and the model counts as busy, until the job
    // itself calls end_model_job.
    it->second.cancel();
    return {};
}

}  // namespace ql::model_download
