#include "audio_files/audio_join.h"

#include <fmt/format.h>

#include "audio_files/ffmpeg_preconversion.h"
#include "common/log.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "persistence/incremental_audio_saver.h"
#include "platform/process/child_process.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::merge";
namespace fs = std::filesystem;
namespace proc = platform::process;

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

// One line for the user (ffmpeg's reason), the whole standard error for the log.
Error concat_failure(const std::string& err) {
    const std::string text = shared::utf8_lossy(err);
    log_error(LOG_TARGET, "FFmpeg concat failed: {}", tail_text(text));
    return Error{ErrorKind::Process, "FFmpeg concat failed: " + last_line(text)};
}

}  // namespace

Result<void> concat_audio_with_ffmpeg(const std::vector<fs::path>& inputs, const fs::path& output,
                                      const persistence::FfmpegLocator& locator) {
    const auto ffmpeg = persistence::locate_ffmpeg(locator);
    if (!ffmpeg) return Error{ErrorKind::NotFound, "FFmpeg not found. Please install FFmpeg to merge recordings."};
    const fs::path program = platform::short_path(*ffmpeg);
    log_info(LOG_TARGET, "Using FFmpeg at: {}", program.string());

    // Absolute throughout: ffmpeg reads a relative name holding ':' as a protocol.
    const fs::path out_abs = fs::absolute(output);

    std::vector<fs::path> resolved;
    for (const auto& input : inputs) {
        std::error_code ec;
        const auto canonical = fs::canonical(input, ec);
        if (ec) return Error{ErrorKind::Io, ec.message()};
        if (!fs::is_regular_file(canonical, ec)) return Error{ErrorKind::Io, "Not a regular file: " + canonical.string()};
        resolved.push_back(canonical);
    }
    const std::string out_arg = persistence::output_argument(out_abs);
    const std::vector<std::string> encode{"-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "1"};

    // Every input is decoded on its own (its encoder delay and padding dropped as its edit list
    // says) and the concat filter joins the samples for one encoder: a stream copy of separate
    // encodes keeps each one's delay frame and end padding at every join, about 43 ms of
    // near-silence that also moves everything after it; the concat demuxer would moreover
    // decode a list of mixed formats with the first file's settings and lose audio.
    remove_quietly(out_abs);
    auto run = proc::run_child({program, mixed_concat_arguments(resolved, out_arg, encode)});
    if (!run) return std::move(run).error();
    if (!run->success()) return concat_failure(run->err);
    if (!file_exists(out_abs)) return Error{ErrorKind::Io, "Merged audio file was not created: " + output.string()};
    return {};
}

}  // namespace ql::audio_files
