/*
 * Feeds scripted bytes to the parser of ffmpeg's output and compares the events that come out.
 * pieces() plays the stream with chosen read boundaries, and all_events() pulls events until the
 * end is reported, collecting errors on the way. Helpers for times and comma lists are tested
 * first, then line splitting, then whole transcripts in which the section a line stands in decides
 * its meaning.
 */
#include "persistence/ffmpeg/ffmpeg_output_parser.h"

#include <cstring>

#include <gtest/gtest.h>

namespace ql::persistence {
namespace {

// A stream that hands out its bytes in the given pieces, one per read.
ByteSource pieces(std::vector<std::string> parts) {
    // The position lives behind a shared pointer, so copies of the source continue at the same
    // place instead of starting over.
    auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(parts), 0);
    return [state](char* buf, std::size_t size) -> Result<std::size_t> {
        auto& [list, i] = *state;
        if (i >= list.size()) return std::size_t{0};
        auto& part = list[i];
        // A piece larger than the buffer is handed out over several reads, with the rest kept for
        // the next one. A return of 0 means the end of the stream, so an empty piece would look
        // like the end too.
        const auto n = std::min(size, part.size());
        std::memcpy(buf, part.data(), n);
        part.erase(0, n);
        if (part.empty()) ++i;
        return n;
    };
}

std::vector<FfmpegOutputEvent> all_events(FfmpegOutputParser& parser, std::vector<std::string>* errors = nullptr) {
    std::vector<FfmpegOutputEvent> out;
    // The bound keeps a parser that never reports its end from hanging the test; a transcript with
    // more than 100 events or errors would be cut short here.
    for (int guard = 0; guard < 100; ++guard) {
        auto e = parser.next_event();
        if (!e) {
            // An error does not end the loop, because one unreadable line must not hide the events
            // after it.
            if (errors) errors->push_back(e.error().message);
            continue;
        }
        if (std::holds_alternative<ffmpeg_event::EndOfOutput>(*e)) break;
        out.push_back(std::move(*e));
    }
    return out;
}

// Events of other kinds are dropped, so a line classified as something else shows up as a missing
// text.
std::vector<std::string> log_texts(const std::vector<FfmpegOutputEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (auto* l = std::get_if<ffmpeg_event::Log>(&e)) out.push_back(l->text);
    return out;
}

TEST(FfmpegOutputParser, Times) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> micros;
    };
    // Fields count from the right: 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5 s, and in 9:1:02:03 the
    // 9 is dropped, leaving 3723 s. 1e400 is beyond a double and ends at the largest 64-bit value.
    // Text that is no time gives no value, which keeps it apart from a time of 0.
    const Case cases[] = {
        {"1:02:03.5", 3'723'500'000}, {"1500ms", 1'500'000}, {"250us", 250},       {"-2", -2'000'000},
        {"1:xx:3", std::nullopt},     {"-", std::nullopt},   {" 00:00:30.00 ", 30'000'000},
        {"9:1:02:03", 3'723'000'000},  // pieces beyond hours are ignored
        {"abc", std::nullopt},        {"1e400", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ffmpeg_time_duration(c.text), c.micros);
    }
}

TEST(FfmpegOutputParser, CommaItems) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    // An empty item ends the iteration, so b is lost in "a,,b". Parentheses are not counted by
    // depth: in "a(b(c),d),e" the first closing one ends the group, so the next comma splits. A
    // group left open runs to the end of the text.
    const Case cases[] = {
        {"a(b,c),d", {"a(b,c)", "d"}},
        {"a,,b", {"a"}},
        {"a(b(c),d),e", {"a(b(c)", "d)", "e"}},
        {"a(b,c", {"a(b,c"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        auto it = comma_iter(c.text);
        while (auto item = it.next()) got.emplace_back(*item);
        EXPECT_EQ(got, c.items);
    }
}

TEST(FfmpegOutputParser, LineEndsAcrossReads) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // Line ends that follow each other in one read give no empty records, and a CRLF split over
    // two reads still counts as one. A read of nothing but line ends, followed by a read that
    // starts with another, does give one empty record. The invalid byte ff becomes U+FFFD, which
    // is EF BF BD in UTF-8.
    const Case cases[] = {
        {"CRLF gives one record per line", {"one\r\ntwo\r\n\r\nthree\r\n"}, {"one", "two", "three"}},
        {"last line without an end", {"a\nb"}, {"a", "b"}},
        {"only line ends", {"\r\n\n\r"}, {}},
        {"a pair split over two reads", {"a\r", "\nb\n"}, {"a", "b"}},
        {"line ends alone in one read, then one more", {"a\n", "\n\n", "\nb"}, {"a", "", "b"}},
        {"a line in pieces", {"ab", "c", "d\n"}, {"abcd"}},
        {"invalid UTF-8 is replaced", {"x\xff y\n"}, {"x\xEF\xBF\xBD y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FfmpegOutputParser parser(pieces(c.reads));
        EXPECT_EQ(log_texts(all_events(parser)), c.lines);
        // Asking again after the end must give the end again, not an error or a stale line.
        auto again = parser.next_event();
        ASSERT_TRUE(again);
        EXPECT_TRUE(std::holds_alternative<ffmpeg_event::EndOfOutput>(*again));
    }
}

TEST(FfmpegOutputParser, ReadErrorIsReturned) {
    FfmpegOutputParser parser([](char*, std::size_t) -> Result<std::size_t> {
        return Error{ErrorKind::Io, "Input/output error"};
    });
    auto e = parser.next_event();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "Input/output error");
}

TEST(FfmpegOutputParser, ClassifiesAJoinTranscript) {
    // The progress line ends in a bare carriage return, as ffmpeg redraws it in place, so the
    // parser has to split there as well as at newlines.
    const std::string output =
        "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\n"
        "  configuration: --prefix=/usr --enable-gpl\n"
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':\n"
        "  Duration: 00:00:30.02, start: 0.000000, bitrate: 129 kb/s\n"
        "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134), 48000 Hz, mono, fltp, 128 kb/s (default)\n"
        "  Stream #0:1(eng): Video: h264 (High), yuv420p(tv, bt709), 1920x1080 [SAR 1:1], 1000 kb/s, 25 fps, 25 tbr\n"
        "Output #0, mp4, to 'out.mp4':\n"
        "  Stream #0:0: Audio: aac (LC), 48000 Hz, mono\n"
        "Stream mapping:\n"
        "[info]  Stream #0:0 -> #0:0 (copy)\n"
        "size=     512kB time=00:00:30.00 bitrate= 139.8kbits/s speed= 612x\r"
        "[warning] Duration: 00:00:01.00\n"
        "[info] [error] both labels\n";
    FfmpegOutputParser parser(pieces({output}));
    const auto events = all_events(parser);
    // Thirteen lines give thirteen events. This has to be an ASSERT, since the fixed indexes below
    // would otherwise read past the end.
    ASSERT_EQ(events.size(), 13u);

    EXPECT_EQ(std::get<ffmpeg_event::Version>(events[0]).version, "5.1.6-0+deb12u1");
    EXPECT_EQ(std::get<ffmpeg_event::Configuration>(events[1]).options,
              (std::vector<std::string>{"--prefix=/usr", "--enable-gpl"}));
    EXPECT_EQ(std::get<ffmpeg_event::InputHeader>(events[2]).input_number, 0u);
    const auto& duration = std::get<ffmpeg_event::Duration>(events[3]);
    EXPECT_DOUBLE_EQ(duration.seconds, 30.02);

    // From "#0:0[0x1](und)" the number after the colon is the stream, the bracketed id is skipped
    // and the parentheses hold the language.
    const auto& audio = std::get<ffmpeg_event::InputStream>(events[4]).stream;
    EXPECT_EQ(audio.stream_number, 0u);
    EXPECT_EQ(audio.language, "und");
    EXPECT_EQ(audio.codec, "aac");
    const auto& a = std::get<FfmpegAudioDetails>(audio.details);
    EXPECT_EQ(a.sample_rate, 48000u);
    EXPECT_EQ(a.channel_layout, "mono");

    const auto& video = std::get<ffmpeg_event::InputStream>(events[5]).stream;
    EXPECT_EQ(video.language, "eng");
    // The comma inside "yuv420p(tv, bt709)" must not split the field, or the size would no longer
    // be found in its place. The pixel format is kept without the parentheses.
    const auto& v = std::get<FfmpegVideoDetails>(video.details);
    EXPECT_EQ(v.pixel_format, "yuv420p");
    EXPECT_EQ(v.width, 1920u);
    EXPECT_EQ(v.height, 1080u);
    EXPECT_FLOAT_EQ(v.frame_rate, 25.0f);

    const auto& out = std::get<ffmpeg_event::OutputHeader>(events[6]);
    EXPECT_EQ(out.target, "out.mp4");
    // The same kind of line counted as an input stream above; the "Output #0" header before it
    // makes the difference.
    EXPECT_TRUE(std::holds_alternative<ffmpeg_event::OutputStream>(events[7]));
    // "Stream mapping:" itself is no event of its own kind; it is a plain line.
    EXPECT_EQ(std::get<ffmpeg_event::Log>(events[8]).level, FfmpegLogLevel::Plain);
    EXPECT_TRUE(std::holds_alternative<ffmpeg_event::StreamMapping>(events[9]));

    // This line has no frame, fps or q field, as in an audio-only run, so those stay 0 and the
    // line still counts as progress.
    const auto& progress = std::get<ffmpeg_event::Progress>(events[10]).progress;
    EXPECT_EQ(progress.frame, 0u);
    EXPECT_EQ(progress.fps, 0.0f);
    EXPECT_EQ(progress.quality, 0.0f);
    EXPECT_EQ(progress.size_kib, 512u);
    EXPECT_EQ(progress.time, "00:00:30.00");
    EXPECT_FLOAT_EQ(progress.bitrate_kbit_s, 139.8f);
    EXPECT_FLOAT_EQ(progress.speed, 612.0f);

    // Labels other than "[info]" hide the duration; "[info]" wins over a later label.
    EXPECT_EQ(std::get<ffmpeg_event::Log>(events[11]).level, FfmpegLogLevel::Warning);
    EXPECT_EQ(std::get<ffmpeg_event::Log>(events[12]).level, FfmpegLogLevel::Info);
}

TEST(FfmpegOutputParser, SectionsDecideStreamsAndDurations) {
    std::vector<std::string> errors;
    // No "Input" or "Output" header comes first, so the stream line belongs to no section and is
    // an error, while the duration line becomes an ordinary log line. Parsing goes on: four lines
    // give one error and three events.
    FfmpegOutputParser parser(pieces({"Stream #0:0: Audio: aac, 48000 Hz, mono\n"
                                      "Duration: 00:00:05.00, start: 0\n"
                                      "[info] [error] both\n"
                                      "frame=  10 fps=2.5 q=-1.0 size=N/A time=00:00:01.00 bitrate=abc speed=fast\n"}));
    const auto events = all_events(parser, &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unexpected stream specification: Stream #0:0: Audio: aac, 48000 Hz, mono");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<ffmpeg_event::Log>(events[0]).level, FfmpegLogLevel::Info);  // duration outside input
    EXPECT_EQ(std::get<ffmpeg_event::Log>(events[1]).level, FfmpegLogLevel::Info);
    // Values that are no number (N/A, abc, fast) become 0 and do not spoil the fields beside them.
    // Spaces after the equals sign are skipped, and q keeps its minus sign.
    const auto& p = std::get<ffmpeg_event::Progress>(events[2]).progress;
    EXPECT_EQ(p.frame, 10u);
    EXPECT_FLOAT_EQ(p.fps, 2.5f);
    EXPECT_FLOAT_EQ(p.quality, -1.0f);
    EXPECT_EQ(p.size_kib, 0u);
    EXPECT_EQ(p.bitrate_kbit_s, 0.0f);
    EXPECT_EQ(p.speed, 0.0f);
}

}  // namespace
}  // namespace ql::persistence
