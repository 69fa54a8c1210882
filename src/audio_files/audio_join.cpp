#include "audio_files/audio_join.h"

#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fmt/format.h>

#include "audio_files/ffmpeg_preconversion.h"
#include "persistence/ffmpeg/media_input.h"
#include "common/log.h"
#include "persistence/ffmpeg/aac_frames.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "persistence/incremental_audio_saver.h"
#include "platform_base/fs/atomic_file.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::merge";
namespace fs = std::filesystem;
namespace proc = platform::process;

struct AacShape {
    int profile;
    int rate;
    int channels;
    bool operator==(const AacShape&) const = default;
};

std::optional<AacShape> aac_shape(const fs::path& p) {
    auto opened = persistence::MediaInput::open(p, p.extension().string().empty() ? "" : p.extension().string().substr(1));
    auto* input = std::get_if<persistence::MediaInput>(&opened);
    if (!input) return std::nullopt;
    const AVStream* s = input->audio_track();
    if (!s || s->codecpar->codec_id != AV_CODEC_ID_AAC) return std::nullopt;
    return AacShape{s->codecpar->profile, s->codecpar->sample_rate, s->codecpar->ch_layout.nb_channels};
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// `inputs` are canonical paths.
std::vector<std::string> mixed_concat_arguments(const std::vector<fs::path>& inputs, const std::string& out_arg,
                                                const std::vector<std::string>& encode) {
    std::vector<std::string> args;
    std::string graph;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        args.push_back("-i");
        args.push_back(platform::short_path_string(inputs[i]));
        graph += fmt::format("[{}:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=mono[a{}];", i, i);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) graph += fmt::format("[a{}]", i);
    graph += fmt::format("concat=n={}:v=0:a=1[joined]", inputs.size());
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[joined]"});
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back("-y");
    args.push_back(out_arg);
    return args;
}

}  // namespace

Result<std::string> merge_list_line(const fs::path& canonical) {
    const std::string text = platform::short_path_string(canonical);
    if (text.find_first_of("\r\n") != std::string::npos)
        return Error{ErrorKind::InvalidInput, "Audio file path holds a line break: " + text};
    std::string escaped;
    for (char c : text) {
        if (c == '\'') escaped += "'\\''";
        else escaped += c;
    }
    return "file '" + escaped + "'\n";
}

bool can_stream_copy(const std::vector<fs::path>& inputs) {
    std::optional<AacShape> first;
    for (const auto& p : inputs) {
        auto shape = aac_shape(p);
        if (!shape) return false;
        if (!first) first = shape;
        else if (*shape != *first) return false;
    }
    return first.has_value();
}

// One line for the user (ffmpeg's reason), the whole standard error for the log.
Error concat_failure(const std::string& err) {
    const std::string text = shared::utf8_lossy(err);
    log_error(LOG_TARGET, "FFmpeg concat failed: {}", tail_text(text));
    return Error{ErrorKind::Process, "FFmpeg concat failed: " + last_line(text)};
}

Result<proc::ChildOutcome> run_ffmpeg_concat(const fs::path& program, const std::string& list,
                                             const std::string& output, const std::vector<std::string>& extra,
                                             std::optional<runtime::CancelFlag> cancel) {
    std::vector<std::string> args{"-f", "concat", "-safe", "0", "-i", list};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-y");
    args.push_back(output);
    return proc::run_child({program, std::move(args)}, {.cancel = std::move(cancel)});
}

Result<void> concat_audio_with_ffmpeg(const std::vector<fs::path>& inputs, const fs::path& output,
                                      const persistence::FfmpegLocator& locator,
                                      std::optional<runtime::CancelFlag> cancel) {
    const auto ffmpeg = persistence::locate_ffmpeg(locator);
    if (!ffmpeg) return Error{ErrorKind::NotFound, "FFmpeg not found. Please install FFmpeg to merge recordings."};
    const fs::path program = platform::short_path(*ffmpeg);
    log_info(LOG_TARGET, "Using FFmpeg at: {}", program.string());

    // Absolute throughout: ffmpeg reads a relative name holding ':' as a protocol.
    const fs::path out_abs = fs::absolute(output);
    const fs::path list_path = out_abs.parent_path() / MERGE_CONCAT_LIST;

    std::string list;
    std::vector<fs::path> resolved;
    for (const auto& input : inputs) {
        std::error_code ec;
        const auto canonical = fs::canonical(input, ec);
        if (ec) return Error{ErrorKind::Io, ec.message()};
        if (!fs::is_regular_file(canonical, ec)) return Error{ErrorKind::Io, "Not a regular file: " + canonical.string()};
        auto line = merge_list_line(canonical);
        if (!line) return std::move(line).error();
        list += *line;
        resolved.push_back(canonical);
    }
    const std::string out_arg = persistence::output_argument(out_abs);
    const std::vector<std::string> encode{"-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "1"};

    if (!can_stream_copy(resolved)) {
        // The concat demuxer decodes every file with the first one's codec settings, so a
        // list of mixed formats would lose audio and still exit 0: each input is decoded on
        // its own and the concat filter joins them.
        log_info(LOG_TARGET, "Inputs are not all AAC of one profile, rate and channel count; re-encoding");
        remove_quietly(out_abs);
        auto run = proc::run_child({program, mixed_concat_arguments(resolved, out_arg, encode)}, {.cancel = cancel});
        if (!run) return std::move(run).error();
        if (!run->success())
            return concat_failure(run->err);
        if (!file_exists(out_abs)) return Error{ErrorKind::Io, "Merged audio file was not created: " + output.string()};
        return {};
    }

    if (auto ok = platform_base::fs::write_file_atomic(list_path, list); !ok) return ok;
    const std::string list_arg = platform::short_path_string(list_path);
    // The first file's encoder delay stays skipped in the output, as it was in that file.
    const double priming = persistence::leading_priming_seconds(resolved.front()).value_or(0.0);
    auto copy = proc::run_child({program, persistence::concat_copy_arguments(list_arg, out_arg, priming)}, {.cancel = cancel});
    if (!copy && copy.error().kind == ErrorKind::Cancelled) {
        remove_quietly(list_path);
        return std::move(copy).error();
    }
    if (!(copy && copy->success() && file_exists(out_abs))) {
        if (copy)
            log_warn(LOG_TARGET, "FFmpeg concat stream-copy failed, falling back to re-encode: {}",
                     tail_text(shared::utf8_lossy(copy->err)));
        remove_quietly(out_abs);
        auto run = run_ffmpeg_concat(program, list_arg, out_arg, encode, cancel);
        if (!run) {
            remove_quietly(list_path);
            return std::move(run).error();
        }
        if (!run->success()) {
            remove_quietly(list_path);
            return concat_failure(run->err);
        }
    }
    remove_quietly(list_path);
    if (!file_exists(out_abs))
        return Error{ErrorKind::Io, "Merged audio file was not created: " + output.string()};
    return {};
}

}  // namespace ql::audio_files
