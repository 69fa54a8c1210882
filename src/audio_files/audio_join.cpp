#include "audio_files/audio_join.h"

#include <optional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <fmt/format.h>

#include "audio_files/ffmpeg_preconversion.h"
#include "common/log.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "persistence/ffmpeg/media_input.h"
#include "platform/process/child_process.h"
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

// Inputs that are all AAC of one profile, rate and channel count keep that rate and channel
// count, as a copy of their streams would; any other mix becomes 48 kHz mono.
JoinShape output_shape(const std::vector<JoinInput>& inputs) {
    std::optional<AacShape> first;
    for (const auto& input : inputs) {
        auto shape = aac_shape(input.path);
        if (!shape || shape->rate <= 0 || shape->channels <= 0) return {};
        if (!first) first = shape;
        else if (*shape != *first) return {};
    }
    if (!first) return {};
    return {static_cast<std::uint32_t>(first->rate), static_cast<std::uint16_t>(first->channels)};
}

// aformat's name of the usual layout of `channels`: "mono", "stereo", "5.1", …
std::string layout_name(std::uint16_t channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    char name[64] = {};
    const bool named = av_channel_layout_describe(&layout, name, sizeof name) > 0;
    av_channel_layout_uninit(&layout);
    return named ? std::string(name) : fmt::format("{}c", channels);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// One line for the user (ffmpeg's reason), the whole standard error for the log.
Error concat_failure(const std::string& err) {
    const std::string text = shared::utf8_lossy(err);
    log_error(LOG_TARGET, "FFmpeg concat failed: {}", tail_text(text));
    return Error{ErrorKind::Process, "FFmpeg concat failed: " + last_line(text)};
}

}  // namespace

std::vector<std::string> join_arguments(const std::vector<JoinInput>& inputs, const std::string& output,
                                        const JoinShape& shape) {
    const std::string format =
        fmt::format("aresample={},aformat=sample_fmts=fltp:channel_layouts={}", shape.sample_rate, layout_name(shape.channels));
    std::vector<std::string> args;
    std::string graph;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        args.push_back("-i");
        args.push_back(platform::short_path_string(inputs[i].path));
        graph += fmt::format("[{}:a:0]", i);
        // atrim counts the samples it is given, whatever their timestamps say.
        if (inputs[i].keep_samples > 0) graph += fmt::format("atrim=end_sample={},", inputs[i].keep_samples);
        // Each input's timestamps from 0, one sample after the other: an input's start time or
        // a gap in its timestamps would otherwise become a gap in the joined file's timing.
        graph += fmt::format("asetpts=N/SR/TB,{}[a{}];", format, i);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) graph += fmt::format("[a{}]", i);
    graph += fmt::format("concat=n={}:v=0:a=1[joined]", inputs.size());
    // The recorder's own encoder settings: every recording goes through a second encode, which
    // at a lower rate would smear each one's first frames.
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[joined]", "-c:a", "aac", "-b:a", "192k",
                             "-profile:a", "aac_low", "-ar", std::to_string(shape.sample_rate), "-ac",
                             std::to_string(shape.channels), "-y", output});
    return args;
}

Result<void> concat_audio_with_ffmpeg(const std::vector<JoinInput>& inputs, const fs::path& output,
                                      const persistence::FfmpegLocator& locator,
                                      std::optional<runtime::CancelFlag> cancel) {
    const auto ffmpeg = persistence::locate_ffmpeg(locator);
    if (!ffmpeg) return Error{ErrorKind::NotFound, "FFmpeg not found. Please install FFmpeg to merge recordings."};
    const fs::path program = platform::short_path(*ffmpeg);
    log_info(LOG_TARGET, "Using FFmpeg at: {}", program.string());

    // Absolute throughout: ffmpeg reads a relative name holding ':' as a protocol.
    const fs::path out_abs = fs::absolute(output);
    std::vector<JoinInput> resolved;
    for (const auto& input : inputs) {
        std::error_code ec;
        const auto canonical = fs::canonical(input.path, ec);
        if (ec) return Error{ErrorKind::Io, ec.message()};
        if (!fs::is_regular_file(canonical, ec)) return Error{ErrorKind::Io, "Not a regular file: " + canonical.string()};
        resolved.emplace_back(canonical, input.keep_samples);
    }
    remove_quietly(out_abs);
    const JoinShape shape = output_shape(resolved);
    auto run = proc::run_child({program, join_arguments(resolved, persistence::output_argument(out_abs), shape)},
                               {.cancel = std::move(cancel)});
    if (!run) {
        remove_quietly(out_abs);
        return std::move(run).error();
    }
    if (!run->success()) {
        remove_quietly(out_abs);
        return concat_failure(run->err);
    }
    if (!file_exists(out_abs)) return Error{ErrorKind::Io, "Merged audio file was not created: " + output.string()};
    return {};
}

}  // namespace ql::audio_files
