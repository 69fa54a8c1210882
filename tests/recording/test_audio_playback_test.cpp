// Decoding the voice model test's WAV and playing it once on a scripted output device.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/process/bundle_paths.h"
#include "common/log.h"
#include "recording/test_wav.h"
#include "recording/wav_playback.h"
#include "support/fake_audio_host.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace pa = platform::audio;

void put(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
// RIFF numbers are little-endian: 16 is written as 10 00 00 00 in hex.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// The RIFF size is left at 0, and files built on this header still parse, so the parser does not
// depend on it.
Bytes header() {
    Bytes b;
    put(b, "RIFF");
    put32(b, 0);
    put(b, "WAVE");
    return b;
}
// A 16-byte body with format tag 1, integer PCM. The derived fields follow from the arguments:
// mono, 16000 Hz and 16 bits give 32000 bytes per second and 2 bytes per frame.
void fmt_chunk(Bytes& b, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    put(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, std::uint16_t(channels * bits / 8));
    put16(b, bits);
}
// `declared` replaces the true size in the chunk's header, for files that claim more than they
// hold. Without it an odd body gets the pad byte RIFF asks for: three bytes of body take up four,
// while the size still says 3.
void chunk(Bytes& b, const char* id, const Bytes& body, std::optional<std::uint32_t> declared = std::nullopt) {
    put(b, id);
    put32(b, declared.value_or(std::uint32_t(body.size())));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 && !declared) b.push_back(0);
}
Bytes pcm16(std::initializer_list<std::int16_t> values) {
    Bytes b;
    for (auto v : values) put16(b, std::uint16_t(v));
    return b;
}

TEST(ParseTestWav, Table) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;  // empty: success
        std::vector<float> samples;
        std::uint32_t rate = 16000;
    };
    std::vector<Case> cases;
    {
        // One byte less than 12 (header) + 24 (fmt) + 8 (data header) = 44. The magic is right, so
        // length is what gets it refused; the empty data chunk below is exactly 44 and passes.
        Bytes b(43, 0);
        std::memcpy(b.data(), "RIFF\0\0\0\0WAVE", 12);
        cases.push_back({"43 bytes", b, "WAV 数据太短", {}});
    }
    {
        Bytes b = header();
        b[8] = 'X';
        fmt_chunk(b, 1, 16000, 16);
        chunk(b, "data", pcm16({1, 2}));
        cases.push_back({"not WAVE", b, "无效的 WAV 文件", {}});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 1, 16000, 16);
        chunk(b, "LIST", {});
        cases.push_back({"an empty other chunk after fmt", b, "未找到 WAV data chunk", {}});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 1, 16000, 16);
        chunk(b, "data", {});
        cases.push_back({"an empty data chunk", b, "", {}});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 1, 22050, 16);
        chunk(b, "junk", {1, 2, 3});  // odd: one pad byte follows
        // Samples are divided by 32768: 16384 gives 0.5 and -32768 gives -1. If the pad byte were
        // not skipped, the next id would be read one byte early and `data` would be missed.
        chunk(b, "data", pcm16({16384, -32768}));
        cases.push_back({"odd chunk before data", b, "", {0.5f, -1.0f}, 22050});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 1, 16000, 16);
        // Claims 400 bytes but holds 4. The chunk is not cut to what is there; the file is treated
        // as having no data chunk.
        chunk(b, "data", pcm16({1, 2}), 400);
        cases.push_back({"data past the end", b, "未找到 WAV data chunk", {}});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 1, 16000, 8);
        chunk(b, "data", Bytes(16, 0x80));
        cases.push_back({"8 bits", b, "不支持的采样位数: 8", {}});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 2, 48000, 16);
        chunk(b, "data", pcm16({0x4000, 0, 0x4000, 0x4000}));
        cases.push_back({"stereo frames are averaged", b, "", {0.25f, 0.5f}, 48000});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 2, 48000, 16);
        // The fifth sample starts a third frame that lacks its right channel. 0x4000 is 0.5, and
        // the sum is divided by the two channels rather than by the one sample present, hence
        // 0.25.
        chunk(b, "data", pcm16({0, 0, 0, 0, 0x4000}));
        cases.push_back({"five stereo samples give three", b, "", {0.0f, 0.0f, 0.25f}, 48000});
    }
    {
        Bytes b = header();
        // With just the first two samples the file would be 12 + 8 + 4 = 24 bytes and fall under
        // the length check, so zeros fill it up.
        chunk(b, "data", pcm16({-16384, 8192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        cases.push_back({"no fmt: mono 16 kHz 16-bit", b, "",
                         {-0.5f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16000});
    }
    {
        Bytes b = header();
        fmt_chunk(b, 1, 44100, 24);
        // Little-endian 24-bit: 0xC00000 is -4194304, and divided by 8388608 that is -0.5. Seven
        // bytes make two samples, and the last byte is dropped.
        chunk(b, "data", {0x00, 0x00, 0xC0, 0x00, 0x00, 0x40, 0x01});  // -0.5, 0.5, a stray byte
        cases.push_back({"24-bit with a partial sample", b, "", {-0.5f, 0.5f}, 44100});
    }
    {
        Bytes b = header();
        // Zero channels are read as one, which keeps the averaging from dividing by zero.
        // 0x40000000 / 2^31 is 0.5.
        fmt_chunk(b, 0, 8000, 32);
        Bytes body;
        put32(body, 0x40000000u);
        put32(body, 0xC0000000u);
        chunk(b, "data", body);
        cases.push_back({"32-bit integers, zero channels as one", b, "", {0.5f, -0.5f}, 8000});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_test_wav(c.bytes);
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->samples, c.samples);
        EXPECT_EQ(got->sample_rate, c.rate);
    }
}

TEST(ParseTestWav, PackagedSamplesAreSpokenPcm) {
    for (const char* name : {"example_audio.wav", "example_audio_en.wav", "example_audio_zh.wav"}) {
        SCOPED_TRACE(name);
        const auto path = platform::process::resolve_resource_path(name);
        ASSERT_TRUE(path);
        std::ifstream in(*path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto wav = parse_test_wav(bytes);
        ASSERT_TRUE(wav) << wav.error().message;
        const double seconds = double(wav->samples.size()) / wav->sample_rate;
        // Loose bounds for a short spoken sample: they catch a truncated or empty file, and the
        // peak check below catches a silent one.
        EXPECT_GT(seconds, 2.0);
        EXPECT_LT(seconds, 30.0);
        float peak = 0.0f;
        for (float v : wav->samples) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.1f);
    }
}

TEST(WavPlayback, BufferSizeAndOutputCallback) {
    EXPECT_EQ(playback_buffer_frames(pa::BufferSizeRange{256, 8192}), 480u);
    // The three results fit 480 frames raised to the range's minimum and capped at 2048. Here the
    // cap wins over the minimum of 4096.
    EXPECT_EQ(playback_buffer_frames(pa::BufferSizeRange{4096, 8192}), 2048u);
    EXPECT_EQ(playback_buffer_frames(pa::BufferSizeRange{1024, 8192}), 1024u);
    EXPECT_EQ(playback_buffer_frames(std::nullopt), std::nullopt);
    EXPECT_EQ(buffer_size_label(480u), "Fixed(480)");
    EXPECT_EQ(buffer_size_label(std::nullopt), "Default");

    const std::vector<float> samples{0.1f, 0.2f, 0.3f};
    std::atomic<std::size_t> position{0};
    std::atomic<bool> stop{false};
    std::vector<float> buffer(5, -1.0f);  // two stereo frames and a short third
    // Each mono sample goes to both channels of a frame and `position` moves by one per frame. The
    // short third frame takes 0.3 in its one slot, leaving `position` at 3, the end.
    wav_playback_data_callback(buffer, samples, position, stop, 2);
    EXPECT_EQ(buffer, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f}));
    wav_playback_data_callback(buffer, samples, position, stop, 2);
    EXPECT_EQ(buffer, std::vector<float>(5, 0.0f));  // past the end
    // With samples available again, `stop` alone must cause silence, and `position` must not move.
    // The buffer is filled with 1 beforehand to show that zeros are written.
    position = 0;
    stop = true;
    buffer.assign(4, 1.0f);
    wav_playback_data_callback(buffer, samples, position, stop, 2);
    EXPECT_EQ(buffer, std::vector<float>(4, 0.0f));
    EXPECT_EQ(position.load(), 0u);
}

// Runs the playback on the fake host. Streams stay in the host's list after the playing thread has
// ended, so tests can look at their configuration and pull output from them by hand.
class ScriptedPlayback : public ::testing::Test {
protected:
    void speaker(std::optional<pa::BufferSizeRange> range, std::uint32_t max_rate = 48000) {
        auto d = test::FakeAudioHost::speaker("Speakers", {2, 48000, pa::SampleFormat::F32, {}});
        // The 16-bit range is listed first, so a player that took the first entry would fail the
        // checks for float at 48000.
        d.output_ranges = std::vector<pa::ConfigRange>{
            {2, 44100, 44100, pa::SampleFormat::I16, range},
            {2, 8000, max_rate, pa::SampleFormat::F32, range},
        };
        host->devices_list = {d};
        host->default_render = "Speakers";
    }
    // Plays, waits for readiness and for the thread's end.
    bool play(std::vector<float> samples, std::uint32_t rate) { return start(std::move(samples), rate).live; }
    PlaybackStart start(std::vector<float> samples, std::uint32_t rate) {
        auto [handle, ready] = spawn_wav_playback(std::make_shared<const std::vector<float>>(std::move(samples)),
                                                  rate, host);
        auto started = wait_playback_start(ready);
        handle.join();
        return started;
    }
    std::shared_ptr<test::FakeAudioHost> host = std::make_shared<test::FakeAudioHost>();
};

TEST_F(ScriptedPlayback, FixedBufferFromTheReportedRange) {
    struct Case {
        std::optional<pa::BufferSizeRange> range;
        std::optional<std::uint32_t> frames;
        const char* label;
    };
    for (const auto& c : {Case{pa::BufferSizeRange{256, 8192}, 480u, "Fixed(480)"},
                          Case{pa::BufferSizeRange{4096, 8192}, 2048u, "Fixed(2048)"},
                          Case{std::nullopt, std::nullopt, "Default"}}) {
        SCOPED_TRACE(c.label);
        host->streams.clear();
        speaker(c.range);
        log::Capture logs;
        ASSERT_TRUE(play(std::vector<float>(480, 0.5f), 48000));
        ASSERT_EQ(host->streams.size(), 1u);
        EXPECT_EQ(host->streams[0]->config.fixed_buffer_frames, c.frames);
        EXPECT_EQ(host->streams[0]->config.format, pa::SampleFormat::F32);
        EXPECT_EQ(host->streams[0]->config.sample_rate, 48000u);
        EXPECT_TRUE(logs.contains(fmt::format("✅ WAV playback stream built with low-latency buffer size {} in", c.label)));
    }
}

TEST_F(ScriptedPlayback, UnusableDevicesSayWhy) {
    auto none = start({0.1f}, 48000);  // no output device at all
    EXPECT_FALSE(none.live);
    EXPECT_EQ(none.failure, "No default output device for WAV playback");

    auto d = test::FakeAudioHost::speaker("Speakers", {2, 48000, pa::SampleFormat::F32, {}});
    // An empty list of ranges, unlike no device at all, gives the second failure text, and no
    // stream is attempted.
    d.output_ranges = std::vector<pa::ConfigRange>{};
    host->devices_list = {d};
    host->default_render = "Speakers";
    auto formatless = start({0.1f}, 48000);
    EXPECT_EQ(formatless.failure, "Default output device reports no playback format");
    EXPECT_TRUE(host->streams.empty());
}

// The device's own format where it takes no 48 kHz float: the stream runs at its rate (the
// sound server converts float to its sample format) and the sample is resampled to it.
TEST_F(ScriptedPlayback, AnyOutputFormatPlaysAtItsRate) {
    struct Case {
        const char* name;
        std::vector<pa::ConfigRange> ranges;
        std::uint16_t channels;
        std::uint32_t rate;
    };
    // Where float at 48 kHz is offered it is chosen, even when listed second; otherwise the top
    // rate of the device's range is used, 44100 in the first two cases. The stream itself is float
    // in all three.
    const Case cases[] = {
        {"44.1 kHz s16 stereo", {{2, 44100, 44100, pa::SampleFormat::I16, std::nullopt}}, 2, 44100},
        {"float up to 44.1 kHz", {{1, 8000, 44100, pa::SampleFormat::F32, std::nullopt}}, 1, 44100},
        {"s16 beside float at 48 kHz", {{2, 44100, 44100, pa::SampleFormat::I16, std::nullopt},
                                        {2, 48000, 48000, pa::SampleFormat::F32, std::nullopt}}, 2, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = test::FakeAudioHost::speaker("Speakers", {2, 48000, pa::SampleFormat::F32, {}});
        d.output_ranges = c.ranges;
        host->devices_list = {d};
        host->default_render = "Speakers";
        host->streams.clear();
        ASSERT_TRUE(play(std::vector<float>(4800, 0.5f), 48000));  // 100 ms
        ASSERT_EQ(host->streams.size(), 1u);
        const auto& config = host->streams[0]->config;
        EXPECT_EQ(config.format, pa::SampleFormat::F32);
        EXPECT_EQ(config.sample_rate, c.rate);
        EXPECT_EQ(config.channels, c.channels);
        // Twice the length of the sound, so its end is inside the buffer: at 44100 Hz stereo, 2 ×
        // 44100 / 5 = 17640 floats or 8820 frames, of which about 4410 are loud.
        std::vector<float> out(std::size_t{c.channels} * c.rate / 5, 0.0f);  // 200 ms
        host->streams[0]->on_output(out);
        std::size_t loud = 0;
        for (std::size_t i = 0; i < out.size(); i += c.channels) loud += std::fabs(out[i]) > 0.25f;
        EXPECT_NEAR(double(loud), c.rate / 10.0, c.rate / 100.0);  // the 100 ms at the stream's rate
    }
}

TEST_F(ScriptedPlayback, SixteenKilohertzIsResampledBeforePlaying) {
    speaker(std::nullopt);
    ASSERT_TRUE(play(std::vector<float>(1600, 0.5f), 16000));  // 100 ms
    ASSERT_EQ(host->streams.size(), 1u);
    // 6000 stereo frames are 125 ms at 48 kHz, longer than the 100 ms sound. Unresampled it would
    // fill 1600 frames instead of 4800.
    std::vector<float> out(2 * 6000, 0.0f);
    host->streams[0]->on_output(out);
    std::size_t loud = 0;
    for (std::size_t i = 0; i < out.size(); i += 2) loud += std::fabs(out[i]) > 0.25f && out[i] == out[i + 1];
    EXPECT_NEAR(double(loud), 4800.0, 100.0);
}

}  // namespace
}  // namespace ql::recording
