#pragma once
// Downloading a catalogue model: the command validates and registers the job, then a named
// thread of its own tries the sources, resumes ".part" files with byte ranges, unpacks
// archives through a staging folder and checks the required files. Everything after the
// command's answer is reported through `model-download-progress`, ending with exactly one
// of "done", "error" and "cancelled".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "model_download/catalogue.h"
#include "model_download/archive.h"
#include "model_download/model_fetch.h"
#include "runtime/cancel_flag.h"
#include "runtime/events.h"

namespace ql::model_download {

inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{500};

struct DownloadSettings {
    FetchOptions fetch{};  // range_from is set per file
    ArchiveLimits limits{};
};
// The settings of the running program: default timeouts and the hosts' trust anchors.
DownloadSettings default_download_settings(const ModelSpec& spec);

// The most bytes a model's download may take: its catalogue size with a margin, since some
// of those sizes are rounded. A peer that sends more (or announces more) is refused, so an
// endless or swollen answer cannot fill the disk.
std::uint64_t download_size_cap(std::uint64_t catalogue_size);

// Streams one address into its partial file, resuming from its size. "cancelled" (kind
// Cancelled) when the cancel flag stopped it. `base_count` bytes of the model are on disk
// already; when they and this file would pass `max_total`, the transfer ends with an error
// and the partial file is removed.
Result<void> download_to_file(runtime::EventBus& bus, const std::string& url, const std::filesystem::path& part,
                              const std::string& model_id, const runtime::CancelFlag& cancel,
                              std::uint64_t base_count, std::uint64_t fallback_total, std::uint64_t max_total,
                              const FetchOptions& options);

// The whole job on the calling thread; releases the job before the final event.
void download_model_task(runtime::EventBus& bus, const ModelSpec& spec, const std::filesystem::path& models_dir,
                         std::optional<std::uint64_t> source_index, runtime::CancelFlag cancel,
                         const DownloadSettings& settings);

// The command: refusals come back at once; otherwise the task starts on its own thread.
Result<void> download_model(runtime::EventBus& bus, const std::string& model_id,
                            std::optional<std::uint64_t> source_index);

}  // namespace ql::model_download
