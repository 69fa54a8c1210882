/*
 * Fetches one catalogue model into the models folder on a thread of its own and reports its course
 * through the event bus. download_model refuses bad requests, registers the job and starts
 * download_model_task, which calls run_download and turns its result into the closing event.
 * run_download tries the candidate sources in order until one succeeds, as a packed archive or as
 * separate repository files. Both kinds stream through download_to_file into a ".part" file that
 * can be resumed. The error kind Cancelled passes up this chain unchanged, because it ends the job
 * while other kinds only move it to the next source.
 */
#include "model_download/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/log.h"
#include "model_download/model_hosts.h"
#include "model_download/model_install.h"
#include "model_download/model_jobs.h"
#include "model_download/progress.h"
#include "net/http_client.h"
#include "runtime/job_registry.h"
#include "runtime/thread_owner.h"
#include "shared/text_utils.h"
#include "model_download/models_directory.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* LOG_TARGET = "app_lib::model_download";

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A missing or unreadable file counts as empty, so a resume offset taken from it means a fresh
// start. The error code has to be checked because file_size returns the largest integer on
// failure, not 0.
std::uint64_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The total of "bytes */<total>", none when it is not of that form.
std::optional<std::uint64_t> unsatisfied_range_total(const std::string& content_range) {
    const auto slash = content_range.rfind('/');
    // Also refuses a slash at the very end, which leaves no digits to read.
    if (slash == std::string::npos || slash + 1 >= content_range.size()) return std::nullopt;
    std::uint64_t total = 0;
    for (char c : content_range.substr(slash + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        total = total * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return total;
}

// Downloads the archive to a partial file beside the model folders, unpacks it into a staging
// folder and swaps the model's folder into place. The partial file's name comes from the model and
// not from the source, so another source or a later run continues from the bytes already there.
Result<void> download_archive(runtime::EventBus& bus, const ModelSpec& spec, const ModelSource& source,
                              const fs::path& models_dir, const runtime::CancelFlag& cancel,
                              const DownloadSettings& settings) {
    const std::string& url = source.url;
    const fs::path part = models_dir / (spec.dir_name + ".tar.bz2.part");
    emit_model_progress(bus, spec.id, "downloading", 0, spec.size_bytes, std::nullopt, url);
    if (auto r = download_to_file(bus, url, part, spec.id, cancel, 0, spec.size_bytes,
                                  download_size_cap(spec.size_bytes), settings.fetch); !r) {
        // Returned without the url prefix and with its kind intact, since run_download recognises
        // a cancel by that kind.
        if (r.error().kind == ErrorKind::Cancelled) return r;
        return Error{r.error().kind, fmt::format("{}: {}", url, r.error().message)};
    }
    // Catches a cancel that arrived after the last byte, before the costly unpacking begins. The
    // downloaded archive stays on disk here.
    if (cancel.is_cancelled()) return Error{ErrorKind::Cancelled, "cancelled"};
    emit_model_progress(bus, spec.id, "extracting", 0, 1, std::nullopt, url);

    // Unpacked aside so that only this model's own folder can reach the models folder.
    const fs::path staging = models_dir / (DOWNLOAD_STAGING_PREFIX + spec.dir_name);
    std::error_code ec;
    // Clears what an interrupted earlier run left, so that old files cannot mix with the newly
    // unpacked ones.
    fs::remove_all(staging, ec);
    Result<void> result;
    try {
        ArchiveLimits limits = settings.limits;
        limits.cancel = cancel;  // a cancel during the unpacking ends it too
        result = extract_tar_bz2_archive(part, staging, limits);
        if (result) {
            const fs::path root = staging / spec.dir_name;
            // symlink_status does not follow links, so a link with the folder's name is not
            // accepted as the model's folder. When the folder is absent the result stays a
            // success, and the check of required files in run_download decides.
            if (fs::is_directory(fs::symlink_status(root, ec)))
                result = swap_model_dir(models_dir, spec, root);
        }
    } catch (const std::exception& e) {
        fs::remove_all(staging, ec);
        return Error{ErrorKind::Internal, fmt::format("Extraction task failed: {}", e.what())};
    }
    fs::remove_all(staging, ec);
    // The archive goes even when unpacking returned an error, so the next attempt fetches it from
    // byte 0 instead of resuming a file that could not be unpacked. Only the exception path above
    // leaves it.
    fs::remove(part, ec);
    if (!result) return Error{result.error().kind, fmt::format("{}: {}", url, result.error().message)};
    return {};
}

// Fetches the listed files one after another straight into the model's folder. A file gets its
// final name only after its transfer is complete, so a finished name can be taken as a finished
// file and skipped on a later run.
Result<void> download_repo(runtime::EventBus& bus, const ModelSpec& spec, const ModelSource& source,
                           const fs::path& models_dir, const runtime::CancelFlag& cancel,
                           const DownloadSettings& settings) {
    const fs::path dir = models_dir / spec.dir_name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create model directory: {}", ec.message())};
    std::uint64_t sum = 0;
    for (const auto& remote : source.remote_files) {
        const auto slash = remote.rfind('/');
        // Only the last path component is kept: "onnx/model.onnx" is stored as "model.onnx",
        // directly in the model's folder where the required files are looked up.
        const std::string local = slash == std::string::npos ? remote : remote.substr(slash + 1);
        const fs::path target = dir / local;
        if (fs::exists(fs::status(target, ec))) {
            // Skipped files still count, because the sum is both the base of the progress figures
            // and the part of the size cap already used. With 300 bytes present and a cap of 900,
            // the remaining files may bring 600.
            sum += file_size_or_zero(target);
            continue;
        }
        const std::string url = repo_file_url(source, remote);
        const fs::path part = dir / (local + ".part");
        if (auto r = download_to_file(bus, url, part, spec.id, cancel, sum, spec.size_bytes,
                                      download_size_cap(spec.size_bytes), settings.fetch); !r) {
            if (r.error().kind == ErrorKind::Cancelled) return r;
            return Error{r.error().kind, fmt::format("{}: {}", url, r.error().message)};
        }
        // Measured before the rename, while the partial name still exists.
        const std::uint64_t size = file_size_or_zero(part);
        fs::rename(part, target, ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to move file: {}", ec.message())};
        sum += size;
        emit_model_progress(bus, spec.id, "downloading", std::min(sum, spec.size_bytes), spec.size_bytes,
                            std::nullopt, url);
    }
    return {};
}

// Prepares the folder, tries the sources and then checks the installed files. Success means that
// each required file exists, not merely that a transfer ended well.
Result<void> run_download(runtime::EventBus& bus, const ModelSpec& spec, const fs::path& models_dir,
                          std::optional<std::uint64_t> source_index, const runtime::CancelFlag& cancel,
                          const DownloadSettings& settings) {
    std::error_code ec;
    fs::create_directories(models_dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create models directory: {}", ec.message())};
    clean_model_leftovers(models_dir, spec);

    std::vector<const ModelSource*> candidates;
    // A chosen source is tried alone, with no fallback to the others. at() throws on an index out
    // of range; download_model refuses such an index beforehand.
    if (source_index) candidates.push_back(&spec.sources.at(*source_index));
    else candidates = sort_sources_mirror_first(spec);

    std::vector<Error> failures;
    // A model without sources skips the loop and goes straight to the check of required files,
    // instead of reporting a failure with no cause.
    bool succeeded = candidates.empty();
    for (const ModelSource* source : candidates) {
        auto r = source->kind == ModelSource::Kind::Archive
                     ? download_archive(bus, spec, *source, models_dir, cancel, settings)
                     : download_repo(bus, spec, *source, models_dir, cancel, settings);
        if (r) {
            succeeded = true;
            break;
        }
        // A cancel is no fault of the source, so the remaining ones are not tried.
        if (r.error().kind == ErrorKind::Cancelled) return r;
        log_warn(LOG_TARGET, "Model {} source failed: {}", spec.id, r.error().message);
        failures.push_back(r.error());
    }
    if (!succeeded) {
        // One source's failure keeps its key; several go as their joined texts.
        std::string joined;
        for (std::size_t i = 0; i < failures.size(); ++i) joined += (i ? "；" : "") + failures[i].message;
        MessageArg cause = failures.size() == 1 ? MessageArg{"error", failures.front()} : MessageArg{"error", joined};
        return keyed_error(ErrorKind::Network, source_index ? message_keys::SOURCE_FAILED : message_keys::ALL_SOURCES_FAILED,
                           {std::move(cause)});
    }

    emit_model_progress(bus, spec.id, "verifying", 0, 1, std::nullopt, std::nullopt);
    const fs::path dir = models_dir / spec.dir_name;
    // Looks at the disk and not at what was transferred, so files kept from an earlier run count
    // as well.
    for (const auto& name : spec.required_files)
        if (!fs::exists(fs::status(dir / name, ec)))
            return Error{ErrorKind::NotFound, fmt::format("Model file missing after download: {}", name)};
    log_info(LOG_TARGET, "Model {} installed at {}", spec.id, shared::path_text(dir));
    return {};
}

}  // namespace

// The trust file comes from the host list and the unpacking limits from the model's size; the
// other settings keep their defaults.
DownloadSettings default_download_settings(const ModelSpec& spec) {
    DownloadSettings s;
    s.fetch.ca_file = model_hosts().ca_file;
    s.limits = archive_limits_for(spec.size_bytes);
    return s;
}

// The margin is one eighth: a listed size of 800 allows 900 bytes. Near the top of the range the
// sum would wrap to a small number, so the cap stays at UINT64_MAX instead.
std::uint64_t download_size_cap(std::uint64_t catalogue_size) {
    const std::uint64_t margin = catalogue_size / 8;
    return catalogue_size > UINT64_MAX - margin ? UINT64_MAX : catalogue_size + margin;
}

// Makes at most two requests: one that resumes when a partial file exists, and a second from byte
// 0 when the server's size does not match that file. The handlers share the counters below by
// reference and serve both attempts. After an error other than the size cap the partial file stays
// for a later resume.
Result<void> download_to_file(runtime::EventBus& bus, const std::string& url, const fs::path& part,
                              const std::string& model_id, const runtime::CancelFlag& cancel,
                              std::uint64_t base_count, std::uint64_t fallback_total, std::uint64_t max_total,
                              const FetchOptions& options) {
    FetchOptions opts = options;
    bool oversized = false;
    auto too_large = [&] {
        oversized = true;
        return Error{ErrorKind::InvalidInput,
                     fmt::format("the download is larger than the model's listed size ({} bytes at most)", max_total)};
    };
    // Whether `more` bytes after what is on disk would pass the cap.
    auto passes_cap = [&](std::uint64_t on_disk, std::uint64_t more) {
        const std::uint64_t before = base_count + on_disk;
        // The first test keeps the subtraction from wrapping below zero. With a cap of 900, a base
        // of 300 and 500 on disk, before is 800: 100 more bytes pass and 101 are refused.
        return before > max_total || more > max_total - before;
    };
    std::uint64_t offset = file_size_or_zero(part);
    FilePtr file(nullptr, &std::fclose);
    std::uint64_t counter = 0;
    std::uint64_t total = fallback_total;
    auto last_event = Clock::now();
    bool restart = false;

    FetchHandler handler;
    handler.on_head = [&](const FetchHead& head) -> Result<bool> {
        if (offset > 0 && head.status == 206) {
            // "r+b" keeps the existing bytes where "wb" would empty the file, and the seek puts
            // new data behind them.
            file.reset(std::fopen(part.c_str(), "r+b"));
            if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
                return Error{ErrorKind::Io, fmt::format("Failed to open {}: {}", shared::path_text(part), std::strerror(errno))};
            counter = offset;
        } else if (offset > 0 && head.status == 416) {
            // Complete only when the server's size is the partial file's; anything else would
            // install a spliced or oversized file, so the partial file starts over.
            if (unsatisfied_range_total(head.content_range) == offset) return false;
            restart = true;
            return false;
        } else if (head.status >= 200 && head.status <= 299) {
            // Reached for a fresh download and also when a server ignores the range and sends the
            // whole file. Truncating is then needed, or the full body would be added to the old
            // part.
            file.reset(std::fopen(part.c_str(), "wb"));
            if (!file)
                return Error{ErrorKind::Io, fmt::format("Failed to create {}: {}", shared::path_text(part), std::strerror(errno))};
            counter = 0;
        } else {
            return Error{ErrorKind::Network, fmt::format("HTTP {}", net::status_with_reason(head.status))};
        }
        // Refuses on the announced length before any of the body is written; on_chunk repeats the
        // test because the length may be absent.
        if (head.content_length && passes_cap(counter, *head.content_length)) return too_large();
        // For a resumed transfer the length covers only the remainder: 400 announced, 300 in other
        // files and 200 already here give a total of 900.
        total = head.content_length ? *head.content_length + base_count + counter : fallback_total;
        return true;
    };
    handler.on_chunk = [&](std::string_view chunk) -> Result<void> {
        if (passes_cap(counter, chunk.size())) return too_large();
        if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size())
            return Error{ErrorKind::Io, fmt::format("Write failed: {}", std::strerror(errno))};
        counter += chunk.size();
        const auto now = Clock::now();
        if (now - last_event >= PROGRESS_INTERVAL) {
            last_event = now;
            emit_model_progress(bus, model_id, "downloading", counter + base_count, total, std::nullopt, url);
        }
        return {};
    };

    for (int attempt = 0; attempt < 2; ++attempt) {
        opts.range_from = offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt;
        restart = false;
        // Closes the file of an earlier attempt and leaves the pointer null, which after the loop
        // means that no body was needed.
        file.reset();
        if (auto r = fetch_stream(url, opts, cancel, handler); !r) {
            if (oversized) {
                // Closed before the removal, since some platforms refuse to delete an open file.
                // An oversized part must not stay, or the next run would resume from it.
                file.reset();
                std::error_code ec;
                fs::remove(part, ec);
            }
            return r;
        }
        if (!restart) break;
        log_warn(LOG_TARGET, "{} does not match the server's size; downloading it again", shared::path_text(part));
        offset = 0;
    }
    if (restart) return Error{ErrorKind::Network, fmt::format("HTTP {}", net::status_with_reason(416))};
    if (!file) return {};  // complete already (416)
    if (std::fflush(file.get()) != 0) return Error{ErrorKind::Io, std::strerror(errno)};
    emit_model_progress(bus, model_id, "downloading", counter + base_count, total, std::nullopt, url);
    // release() gives up ownership first, so the file is closed once and a late write error
    // reported by fclose is not lost.
    if (std::fclose(file.release()) != 0) return Error{ErrorKind::Io, std::strerror(errno)};
    return {};
}

namespace {
// The downloads' threads, joined once they have ended or at the end of the process (the exit
// cancels and awaits the downloads first).
runtime::ThreadOwner& download_threads() {
    static runtime::ThreadOwner owner;
    return owner;
}
}  // namespace

// Turns every std::exception into an ordinary error, because one that left the thread's function
// would end the process and no closing event would be sent.
void download_model_task(runtime::EventBus& bus, const ModelSpec& spec, const fs::path& models_dir,
                         std::optional<std::uint64_t> source_index, runtime::CancelFlag cancel,
                         const DownloadSettings& settings) {
    Result<void> result = Error{ErrorKind::Internal, "download task ended abnormally"};
    try {
        result = run_download(bus, spec, models_dir, source_index, cancel, settings);
    } catch (const std::exception& e) {
        result = Error{ErrorKind::Internal, fmt::format("download task ended abnormally: {}", e.what())};
    }
    // Comes before the closing event, so a listener that starts this model again on that event
    // does not find the finished job still registered.
    end_model_job(spec.id);
    if (result) emit_model_progress(bus, spec.id, "done", 1, 1, std::nullopt, std::nullopt);
    else if (result.error().kind == ErrorKind::Cancelled)
        emit_model_progress(bus, spec.id, "cancelled", 0, 1, std::nullopt, std::nullopt);
    else emit_model_failure(bus, spec.id, result.error());
}

// The checks run before begin_model_job, so a refused request registers nothing. With two sources
// the valid indexes are 0 and 1. The bus is captured by reference and must outlive the thread.
Result<void> download_model(runtime::EventBus& bus, const std::string& model_id,
                            std::optional<std::uint64_t> source_index) {
    const ModelSpec* spec = find_model_spec(model_id);
    if (!spec) return Error{ErrorKind::NotFound, fmt::format("Unknown model: {}", model_id)};
    if (source_index && *source_index >= spec->sources.size())
        return keyed_error(ErrorKind::InvalidInput, message_keys::BAD_SOURCE_INDEX,
                           {{"n", std::to_string(*source_index)}, {"total", std::to_string(spec->sources.size())}});
    auto cancel = begin_model_job(spec->id);
    if (!cancel) return std::move(cancel).error();
    // Read once and copied into the thread, so a later change of the folder does not split a
    // running download between two places.
    const fs::path models_dir = model_download::current_models_dir();
    // Its own thread: a download may run for an hour and must not hold a pool worker.
    // Owned by the job registry: the exit cancels it and waits for it before the bus and
    // the catalogue go away.
    auto job = std::make_shared<runtime::JobGuard>(
        runtime::jobs().enter("model download " + spec->id, [flag = *cancel] { flag.cancel(); }));
    try {
        download_threads().start("model-download", [&bus, spec, models_dir, source_index, flag = *cancel, job](std::stop_token) {
            download_model_task(bus, *spec, models_dir, source_index, flag, default_download_settings(*spec));
            job->release();
        });
    } catch (const std::system_error& e) {
        // The task that normally ends the job never ran, so it is ended here; otherwise the model
        // would stay marked as busy.
        end_model_job(spec->id);
        return Error{ErrorKind::Internal, fmt::format("start the download of {}: {}", spec->id, e.what())};
    }
    return {};
}

}  // namespace ql::model_download
