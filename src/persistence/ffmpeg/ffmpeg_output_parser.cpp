/*
 * Turns a raw byte stream into typed events, one record at a time. next_event pulls a record
 * through read_until_any and BufferedReader, decodes and trims it, and hands it to classify, which
 * tries its recognisers in a fixed order. The parsing helpers answer with an empty optional when
 * the text does not fit, so classify can move on to the next form and finally to a log event. The
 * parser remembers the section opened by the latest header, because duration and stream lines do
 * not say whether they belong to an input or an output.
 */
#include "persistence/ffmpeg/ffmpeg_output_parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shared/text_utils.h"

namespace ql::persistence {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size check comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// A plain comparison does not depend on the locale and, unlike std::isspace, is well defined for
// bytes above 0x7F where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) { return shared::trim_unicode_whitespace(s); }

// The first whitespace-delimited word; empty when there is none.
std::string_view first_word(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && is_space(s[b])) ++b;
    std::size_t e = b;
    while (e < s.size() && !is_space(s[e])) ++e;
    return s.substr(b, e - b);
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        std::size_t e = i;
        while (e < s.size() && !is_space(s[e])) ++e;
        // Trailing whitespace leaves e equal to i, and the test keeps that from adding an empty
        // word.
        if (e > i) out.emplace_back(s.substr(i, e - i));
        i = e;
    }
    return out;
}

// When the character is absent, find gives npos and substr returns the whole text uncut.
std::string_view cut_at(std::string_view s, char c) { return s.substr(0, s.find(c)); }
std::string_view cut_at_any(std::string_view s, std::string_view cs) { return s.substr(0, s.find_first_of(cs)); }

// Digits with an optional leading "+", fitting 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // from_chars does not accept a leading "+", so one is removed here; a second one still fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed: "48000Hz" is refused, not read as 48000.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A decimal floating-point number: sign, fraction, exponent.
std::optional<double> parse_f64(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars would itself accept a minus, so without this test "--1" would pass as a number.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    double v = 0.0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (p != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
    // Out of range: infinity for a huge value, zero for a tiny one.
    if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(s).c_str(), nullptr);
    return neg ? -v : v;
}

std::optional<float> parse_f32(std::string_view s) {
    auto v = parse_f64(s);
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

std::int64_t saturating_i64(double v) {
    if (std::isnan(v)) return 0;
    // Converting a double outside the target range is undefined, so the limits are tested before
    // the cast. The literal rounds to 2^63, the first value that no longer fits.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The text after the first occurrence of `key`, up to its second occurrence.
std::optional<std::string_view> after_key(std::string_view line, std::string_view key) {
    // The key may sit inside a longer word: "size=" is also found in "Lsize=".
    const auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(at + key.size());
    return rest.substr(0, rest.find(key));
}

std::optional<std::string_view> key_word(std::string_view line, std::string_view key) {
    auto rest = after_key(line, key);
    if (!rest) return std::nullopt;
    // first_word skips the padding after the key, so "size=    1024KiB time=…" gives "1024KiB".
    auto w = first_word(*rest);
    if (w.empty()) return std::nullopt;
    return w;
}

// "Input #0, …" / "Output #1, …": the number after the "#".
std::optional<std::uint32_t> header_number(std::string_view after_hash) {
    // For "0, wav, from …" the first word is "0," and cutting at the comma leaves "0".
    return parse_u32(cut_at(first_word(after_hash), ','));
}

ffmpeg_event::Log log_line(FfmpegLogLevel level, std::string line) { return {level, std::move(line)}; }

}  // namespace

// A capacity of zero becomes one, since a read of zero bytes could not be told from the end of the
// stream.
BufferedReader::BufferedReader(ByteSource source, std::size_t capacity)
    : source_(std::move(source)), buf_(capacity == 0 ? 1 : capacity) {}

// The returned view points into buf_ and holds only until a later fill reads from the source
// again. A read error leaves the positions unchanged, so the call can be repeated.
Result<std::string_view> BufferedReader::fill() {
    if (pos_ >= end_) {
        auto n = source_(buf_.data(), buf_.size());
        if (!n) return std::move(n).error();
        pos_ = 0;
        end_ = *n;
    }
    return std::string_view(buf_.data() + pos_, end_ - pos_);
}

// Clamped, so consuming too much empties the buffer but does not move past its end.
void BufferedReader::consume(std::size_t n) { pos_ = std::min(end_, pos_ + n); }

Result<std::size_t> read_until_any(BufferedReader& reader, std::string_view delimiters, std::string& out) {
    std::size_t appended = 0;
    bool only_delimiters = true;
    bool first_fill = true;
    auto is_delim = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
    for (;;) {
        auto avail = reader.fill();
        if (!avail) return std::move(avail).error();
        const std::string_view bytes = *avail;
        // A last line without a delimiter is still returned as a record. Zero can come back
        // although delimiters were appended to out, so callers must go by the count and not by the
        // text.
        if (bytes.empty()) return only_delimiters ? 0 : appended;
        std::size_t from = 0;
        // With "\nabc\r" in the first fill, from is 1 and the record ends at index 4, so five
        // bytes are taken, the leading "\n" included. Later fills skip nothing, because a
        // delimiter there may end the text already gathered.
        if (first_fill) {
            while (from < bytes.size() && is_delim(bytes[from])) ++from;
            first_fill = false;
        }
        std::size_t at = from;
        while (at < bytes.size() && !is_delim(bytes[at])) ++at;
        // Without a delimiter in sight everything is taken and the loop fills again, so a record
        // may be longer than the buffer.
        const std::size_t take = at < bytes.size() ? at + 1 : bytes.size();
        if (at > from) only_delimiters = false;
        out.append(bytes.data(), take);
        reader.consume(take);
        appended += take;
        if (at < bytes.size()) return appended;
    }
}

std::optional<std::string_view> CommaIter::next() {
    // An empty item latches done_: "a,,b" gives "a" and then nothing, on later calls too.
    if (done_ || pos_ >= text_.size() || text_[pos_] == ',') {
        done_ = true;
        return std::nullopt;
    }
    bool protected_run = false;
    for (std::size_t i = pos_; i < text_.size(); ++i) {
        const char c = text_[i];
        // "yuv420p(tv, bt709), 1920x1080" splits into "yuv420p(tv, bt709)" and " 1920x1080". With
        // no closing parenthesis, the rest of the text is one item.
        if (protected_run) {
            if (c == ')') protected_run = false;
        } else if (c == '(') {
            protected_run = true;
        } else if (c == ',') {
            auto item = text_.substr(pos_, i - pos_);
            pos_ = i + 1;
            return item;
        }
    }
    auto item = text_.substr(pos_);
    pos_ = text_.size();
    return item;
}

std::optional<std::int64_t> ffmpeg_time_duration(std::string_view text) {
    auto t = trim(text);
    bool negative = false;
    // The sign is taken off first so that it covers the whole time: "-0:00:05" becomes -5000000,
    // where a sign left on the zero hours would be lost.
    if (starts_with(t, "-")) {
        negative = true;
        t.remove_prefix(1);
        if (t.empty()) return std::nullopt;
    }
    double micros = 0.0;
    // Repeated suffixes go as well, so "5msms" reads like "5ms".
    auto strip_all = [](std::string_view s, std::string_view suffix) {
        while (ends_with(s, suffix)) s.remove_suffix(suffix.size());
        return s;
    };
    if (ends_with(t, "us")) {
        auto v = parse_f64(trim(strip_all(t, "us")));
        if (!v) return std::nullopt;
        micros = *v;
    } else if (ends_with(t, "ms")) {
        auto v = parse_f64(trim(strip_all(t, "ms")));
        if (!v) return std::nullopt;
        micros = *v * 1000.0;
    } else if (contains(t, ":")) {
        // From the right: seconds, minutes, hours; anything further left is ignored.
        static constexpr double scale[] = {1.0, 60.0, 3600.0};
        double seconds = 0.0;
        std::string_view rest = t;
        // "1:02:03.5" adds 3.5, 2 * 60 and 1 * 3600 to 3723.5 seconds, which is 3723500000
        // microseconds.
        for (int i = 0; i < 3; ++i) {
            const auto colon = rest.rfind(':');
            const auto piece = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
            auto v = parse_f64(piece);
            if (!v) return std::nullopt;
            seconds += *v * scale[i];
            if (colon == std::string_view::npos) break;
            rest = rest.substr(0, colon);
        }
        micros = seconds * 1'000'000.0;
    } else {
        auto v = parse_f64(t);
        if (!v) return std::nullopt;
        micros = *v * 1'000'000.0;
    }
    const auto value = saturating_i64(micros);
    if (!negative) return value;
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow; the
    // largest value stands in.
    return value == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -value;
}

// For "Stream #0:1[0x2](eng): Audio: aac (LC), 48000 Hz, stereo" the first comma item splits at
// its colons into "0", "1[0x2](eng)", " Audio" and " aac (LC)". Those give the numbers, language,
// media type and codec; the following items hold the details that depend on the media type.
std::optional<FfmpegStreamInfo> parse_stream_description(std::string_view stripped) {
    if (!starts_with(stripped, "Stream #")) return std::nullopt;
    auto items = comma_iter(stripped.substr(8));
    const auto first = items.next();
    if (!first) return std::nullopt;

    std::vector<std::string_view> pieces;
    for (std::string_view rest = *first;;) {
        const auto colon = rest.find(':');
        pieces.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest = rest.substr(colon + 1);
    }
    if (pieces.size() < 2) return std::nullopt;
    FfmpegStreamInfo info;
    if (pieces[0].empty()) return std::nullopt;
    auto file_number = parse_u32(pieces[0]);
    if (!file_number) return std::nullopt;
    info.file_number = *file_number;

    // "0[0x1](eng)" → "0(eng)": bracketed parts go.
    std::string unbracketed;
    {
        std::size_t index = 0;
        std::string_view rest = pieces[1];
        // Splitting at either bracket makes the parts alternate between outside and inside, so the
        // even ones are kept.
        for (;;) {
            const auto cut = rest.find_first_of("[]");
            if (index % 2 == 0) unbracketed += rest.substr(0, cut);
            if (cut == std::string_view::npos) break;
            rest = rest.substr(cut + 1);
            ++index;
        }
    }
    const std::string_view number_part = unbracketed;
    const auto paren = number_part.find('(');
    // A mapping line such as "Stream #0:0 -> #0:1 (copy)" fails here, because "0 -> #0" is not a
    // number.
    auto stream_number = parse_u32(trim(number_part.substr(0, paren)));
    if (!stream_number) return std::nullopt;
    info.stream_number = *stream_number;
    if (paren != std::string_view::npos) {
        auto lang = cut_at(number_part.substr(paren + 1), '(');
        while (ends_with(lang, ")")) lang.remove_suffix(1);
        info.language = std::string(lang);
    }
    // The media type and codec are the third and fourth pieces, so a shorter description is
    // refused.
    if (pieces.size() < 4) return std::nullopt;
    const auto media = trim(pieces[2]);
    info.codec = std::string(cut_at_any(trim(pieces[3]), " ("));

    if (media == "Audio") {
        // The items must be read in order: " 48000 Hz" gives the rate and the next one the layout.
        // Anything after them is ignored.
        auto rate_item = items.next();
        if (!rate_item) return std::nullopt;
        auto rate = parse_u32(first_word(*rate_item));
        auto layout_item = items.next();
        if (!rate || !layout_item) return std::nullopt;
        info.details = FfmpegAudioDetails{*rate, std::string(trim(*layout_item))};
    } else if (media == "Video") {
        auto format_item = items.next();
        if (!format_item) return std::nullopt;
        FfmpegVideoDetails video;
        video.pixel_format = std::string(cut_at_any(trim(*format_item), " ("));
        auto size_item = items.next();
        if (!size_item) return std::nullopt;
        // "1920x1080 [SAR 1:1 DAR 16:9]" is reduced to its first word and split at the "x" into
        // 1920 and 1080.
        const auto size_word = first_word(*size_item);
        const auto x = size_word.find('x');
        if (x == std::string_view::npos) return std::nullopt;
        auto width = parse_u32(size_word.substr(0, x));
        auto height = parse_u32(cut_at(size_word.substr(x + 1), 'x'));
        if (!width || !height) return std::nullopt;
        video.width = *width;
        video.height = *height;
        std::optional<float> rate;
        // The position of the frame rate varies, so items such as a bitrate are passed over until
        // one ends in "fps". Without a readable rate the whole description is refused.
        while (auto item = items.next()) {
            if (ends_with(trim(*item), "fps")) {
                rate = parse_f32(first_word(*item));
                break;
            }
        }
        if (!rate) return std::nullopt;
        video.frame_rate = *rate;
        info.details = std::move(video);
    } else if (media == "Subtitle") {
        info.details = FfmpegSubtitleDetails{};
    } else {
        info.details = FfmpegOtherDetails{};
    }
    return info;
}

std::optional<FfmpegProgressInfo> parse_progress_line(std::string_view stripped) {
    FfmpegProgressInfo p;
    const auto size = key_word(stripped, "size=");
    if (!size) return std::nullopt;
    const auto size_text = trim(*size);
    // An unknown size counts as 0, whereas a size in a unit other than KiB or kB refuses the line.
    if (ends_with(size_text, "N/A")) {
        p.size_kib = 0;
    } else {
        std::optional<std::uint32_t> kib;
        if (ends_with(size_text, "KiB")) kib = parse_u32(size_text.substr(0, size_text.size() - 3));
        else if (ends_with(size_text, "kB")) kib = parse_u32(size_text.substr(0, size_text.size() - 2));
        if (!kib) return std::nullopt;
        p.size_kib = *kib;
    }
    const auto time = key_word(stripped, "time=");
    const auto bitrate = key_word(stripped, "bitrate=");
    const auto speed = key_word(stripped, "speed=");
    // Requiring these three besides the size keeps an ordinary message that merely mentions
    // "size=" from passing as progress.
    if (!time || !bitrate || !speed) return std::nullopt;
    p.time = std::string(*time);

    std::string rate(*bitrate);
    // "128.0kbits/s" becomes "128.0"; text that is still not a number, such as "N/A", gives 0.
    for (auto at = rate.find("kbits/s"); at != std::string::npos; at = rate.find("kbits/s")) rate.erase(at, 7);
    p.bitrate_kbit_s = parse_f32(rate).value_or(0.0f);
    if (ends_with(*speed, "x")) p.speed = parse_f32(speed->substr(0, speed->size() - 1)).value_or(0.0f);

    // These fields are optional: an absent or unreadable one stays 0 and does not refuse the line.
    if (auto w = key_word(stripped, "frame=")) p.frame = parse_u32(*w).value_or(0);
    if (auto w = key_word(stripped, "fps=")) p.fps = parse_f32(*w).value_or(0.0f);
    if (auto w = key_word(stripped, "q=")) p.quality = parse_f32(*w).value_or(0.0f);
    p.line = std::string(stripped);
    return p;
}

Result<FfmpegOutputEvent> FfmpegOutputParser::next_event() {
    if (ended_) return FfmpegOutputEvent{ffmpeg_event::EndOfOutput{}};
    std::string record;
    auto n = read_until_any(reader_, "\r\n", record);
    if (!n) return std::move(n).error();
    // Latching the end means the source is not read again on later calls. A read error returns
    // before this point and leaves the parser open.
    if (*n == 0) {
        ended_ = true;
        return FfmpegOutputEvent{ffmpeg_event::EndOfOutput{}};
    }
    // Decoding waits for the complete record, so a UTF-8 character split across two reads is whole
    // again by now.
    return classify(std::string(trim(shared::utf8_lossy(record))));
}

// The order of the tests matters, as the first match wins. Headers whose number cannot be read
// fall through to the later tests. The stripped view points into line, which is why events receive
// copies of line and it is not moved away.
Result<FfmpegOutputEvent> FfmpegOutputParser::classify(std::string line) {
    using Kind = OutputSection::Kind;
    std::string_view stripped = line;
    if (stripped.size() >= 6 && starts_with(stripped, "[info]")) stripped = trim(stripped.substr(6));

    if (starts_with(stripped, "Input #")) {
        if (auto n = header_number(stripped.substr(7))) {
            section_ = {Kind::Input, *n};
            return FfmpegOutputEvent{ffmpeg_event::InputHeader{*n, line}};
        }
    }
    if (starts_with(stripped, "Output #")) {
        const auto after = stripped.substr(8);
        const auto n = header_number(after);
        // In "0, mp3, to 'out.mp3':" the target starts five characters after the match and ends at
        // the next quote, giving "out.mp3".
        const auto to = after.find(" to '");
        if (n && to != std::string_view::npos) {
            auto target = after.substr(to + 5);
            target = target.substr(0, target.find(" to '"));
            target = cut_at(target, '\'');
            section_ = {Kind::Output, *n};
            return FfmpegOutputEvent{ffmpeg_event::OutputHeader{*n, std::string(target), line}};
        }
    }
    // This changes the section without returning, so the heading itself is still reported by a
    // later test.
    if (contains(line, "Stream mapping:")) section_ = {Kind::StreamMapping, 0};
    if (starts_with(stripped, "ffmpeg version ")) {
        const auto word = first_word(stripped.substr(15));
        if (!word.empty()) return FfmpegOutputEvent{ffmpeg_event::Version{std::string(word), line}};
    }
    if (starts_with(stripped, "configuration: "))
        return FfmpegOutputEvent{ffmpeg_event::Configuration{words(stripped.substr(15)), line}};
    if (starts_with(stripped, "Duration:")) {
        // "Duration: N/A, …" is not a time and continues to the tests below. A readable one
        // outside an input section has no input to belong to and becomes a log event.
        if (auto micros = ffmpeg_time_duration(cut_at(trim(stripped.substr(9)), ','))) {
            if (section_.kind == Kind::Input)
                return FfmpegOutputEvent{
                    ffmpeg_event::Duration{section_.number, static_cast<double>(*micros) / 1'000'000.0, line}};
            return FfmpegOutputEvent{log_line(FfmpegLogLevel::Info, line)};
        }
    }
    // This looks at line, because a labelled "[info]   Stream #0:0 -> #0:1 (copy)" keeps its
    // indentation there while stripped has lost it. It runs before the stream grammar, which would
    // report an error in this section.
    if (section_.kind == Kind::StreamMapping && contains(line, "  Stream #"))
        return FfmpegOutputEvent{ffmpeg_event::StreamMapping{line}};
    if (auto stream = parse_stream_description(stripped)) {
        stream->line = line;
        if (section_.kind == Kind::Input) return FfmpegOutputEvent{ffmpeg_event::InputStream{std::move(*stream)}};
        if (section_.kind == Kind::Output) return FfmpegOutputEvent{ffmpeg_event::OutputStream{std::move(*stream)}};
        // The record is already consumed, so the next call goes on with the following line.
        return Error{ErrorKind::InvalidInput, "Unexpected stream specification: " + line};
    }
    if (auto progress = parse_progress_line(stripped)) {
        progress->line = line;
        // Progress closes the section, so stream lines that come later are not credited to the
        // last output.
        section_ = {Kind::Other, 0};
        return FfmpegOutputEvent{ffmpeg_event::Progress{std::move(*progress)}};
    }
    static constexpr std::pair<const char*, FfmpegLogLevel> labels[] = {
        {"[info]", FfmpegLogLevel::Info},
        {"[warning]", FfmpegLogLevel::Warning},
        {"[error]", FfmpegLogLevel::Error},
        {"[fatal]", FfmpegLogLevel::Fatal},
    };
    // A label may stand anywhere in the line, for example after a component prefix. With several
    // labels, the order of the table decides, not their position.
    for (const auto& [label, level] : labels)
        if (contains(line, label)) return FfmpegOutputEvent{log_line(level, line)};
    return FfmpegOutputEvent{log_line(FfmpegLogLevel::Plain, line)};
}

}  // namespace ql::persistence
