/*
 * Recognises audio with the local engine, in one pass up to 30 s and otherwise piece by piece.
 * Longer audio is cut near silence, pieces before the last are stretched past their cut, and
 * drop_repeated_overlap removes text heard twice before the join. Pieces run in order because each
 * text is compared with the end of what has been joined so far. A failed piece is skipped and the
 * rest go on.
 */
#include "transcription/sherpa_onnx_provider.h"

#include <algorithm>
#include <vector>

#include "common/log.h"
#include "runtime/tasks.h"
#include "shared/text_utils.h"
#include "vad/silence_chunking.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::sherpa_onnx_provider";

// Byte offsets of every code point start, plus the end.
std::vector<std::size_t> char_starts(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    // The end offset makes size() - 1 the character count and lets a prefix reach the whole
    // string: "aé" gives 0, 1, 3.
    starts.push_back(s.size());
    return starts;
}

bool ends_with_white_space(std::string_view s) {
    // The trimmed view lies inside s, so an end that moved means white space was cut there.
    const auto trimmed = shared::trim_unicode_whitespace(s);
    return trimmed.data() + trimmed.size() != s.data() + s.size();
}

TranscribeOutcome one_pass(const std::shared_ptr<SherpaOnnxEngine>& engine, std::span<const float> samples) {
    std::optional<std::string> text;
    try {
        // Capturing by reference holds only because this call blocks until the task is done; the
        // engine and samples must outlive the pass.
        text = runtime::block_on(runtime::spawn_blocking_with_result([&] { return engine->recognize(samples); }));
    } catch (const std::exception& e) {
        return engine_failed(e.what());
    }
    if (!text) return engine_failed("No result");
    return text_result(std::move(*text));
}

}  // namespace

std::string drop_repeated_overlap(std::string_view accumulated, std::string_view next) {
    const auto a = char_starts(accumulated);
    const auto n = char_starts(next);
    const std::size_t a_chars = a.size() - 1;
    const std::size_t n_chars = n.size() - 1;
    const std::size_t longest = std::min({OVERLAP_MAX_CHARS, a_chars, n_chars});
    // Longest first, so a short chance match cannot hide a longer repeat. "see you" and "you soon"
    // fail at 7 to 4 characters and match at 3, leaving " soon". Below 2 characters on either side
    // the loop does not run.
    for (std::size_t k = longest; k >= OVERLAP_MIN_CHARS; --k) {
        const auto tail = accumulated.substr(a[a_chars - k]);
        const auto head = next.substr(0, n[k]);
        if (tail == head) return std::string(next.substr(n[k]));
    }
    return std::string(next);
}

std::string_view SherpaOnnxProvider::name() const { return shared::SHERPA_ONNX_PROVIDER_NAME; }

TranscribeOutcome SherpaOnnxProvider::transcribe(std::vector<float> samples, std::optional<std::string>) {
    if (samples.empty()) return audio_too_short(0, MIN_TRANSCRIBE_SAMPLES);
    if (samples.size() <= MAX_PASS_SAMPLES) {
        auto outcome = one_pass(engine_, samples);
        if (outcome) outcome->confidence = 0.9f;
        return outcome;
    }

    auto pieces = vad::split_into_chunks_at_silence(samples, ASR_SAMPLE_RATE, SPLIT_TARGET_S, SPLIT_RADIUS_S,
                                                    SPLIT_WINDOW_S, SPLIT_MIN_LAST_S);
    if (!pieces) return engine_failed(pieces.error().message);
    const std::size_t total = samples.size();
    for (std::size_t i = 0; i + 1 < pieces->size(); ++i) {
        auto& [start, end] = (*pieces)[i];
        // The cap keeps a stretched piece within one pass. From start 0, a cut at 464,000 becomes
        // 480,000, a full second more; a cut at 472,000 gains only 8,000 samples.
        end = std::min({end + PIECE_OVERLAP_SAMPLES, total, start + MAX_PASS_SAMPLES});
    }
    log_info(LOG_TARGET, "Sherpa-ONNX: splitting {:.1f}s audio into {} overlapping chunks ({}s stride, {}s overlap)",
             static_cast<double>(total) / ASR_SAMPLE_RATE, pieces->size(), 29, 1);

    std::string accumulated;
    std::size_t failed = 0;
    std::string last_error;
    const std::span<const float> all(samples);
    for (std::size_t i = 0; i < pieces->size(); ++i) {
        const auto [start, end] = (*pieces)[i];
        auto outcome = one_pass(engine_, all.subspan(start, end - start));
        if (!outcome) {
            ++failed;
            last_error = outcome.error().to_string();
            log_warn(LOG_TARGET, "Sherpa-ONNX chunk {}/{} ({:.1f}s) failed: {}", i + 1, pieces->size(),
                     static_cast<double>(end - start) / ASR_SAMPLE_RATE, last_error);
            continue;
        }
        std::string text = std::move(outcome->text);
        if (i > 0) text = drop_repeated_overlap(accumulated, text);
        const auto trimmed = shared::trim_unicode_whitespace(text);
        // An empty text is not counted as failed, so long audio without speech gives an empty
        // result, not an error.
        if (trimmed.empty()) continue;
        if (!accumulated.empty() && !ends_with_white_space(accumulated)) accumulated += ' ';
        accumulated += trimmed;
    }
    // A long input of which nothing could be recognised is a failure, not an empty line.
    if (failed == pieces->size()) return engine_failed(fmt::format("all {} chunks failed: {}", failed, last_error));
    return text_result(std::move(accumulated), 0.85f);
}

}  // namespace ql::transcription
