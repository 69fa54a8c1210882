// The local streaming recogniser through the real loader and the fake runtime: its config,
// build errors, the provider's refusal and down-cast, and whole WAV files.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "asr_fixture.h"
#include "transcription/x_asr_engine.h"
#include "transcription/x_asr_provider.h"

namespace {

namespace fake = ql::fake_sherpa;
using namespace ql::transcription;

// A canonical RIFF/WAVE file; `extra` chunks go between "fmt " and "data".
std::string wav_bytes(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const std::vector<std::int16_t>& samples,
                      const std::string& extra = "") {
    // WAV numbers are little-endian: low byte first, and u32 writes its low half before its high
    // half, so 36 becomes 24 00 00 00 in hex.
    auto u16 = [](std::string& s, std::uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    std::string data;
    for (auto v : samples) u16(data, static_cast<std::uint16_t>(v));
    std::string out = "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 4 for WAVE, 24 for the fmt chunk with
    // its header and 8 for the data header make 36, plus the extra chunks and the samples.
    u32(out, static_cast<std::uint32_t>(36 + extra.size() + data.size()));
    out += "WAVEfmt ";
    u32(out, 16);
    u16(out, 1);
    u16(out, channels);
    u32(out, rate);
    // Unsigned arithmetic, so the forged rate in HeaderForms wraps here modulo 2^32. That test
    // expects the sample rate itself to be reported, not this product.
    u32(out, rate * channels * bits / 8);
    u16(out, static_cast<std::uint16_t>(channels * bits / 8));
    u16(out, bits);
    out += extra;
    out += "data";
    u32(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

class StreamingRecognizer : public ql::test::AsrTest {
protected:
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. A failed build thus comes back as nullptr, with the loader's message recorded.
    std::shared_ptr<XAsrOnlineEngine> build() {
        ql::test::make_transducer_dir(dir_);
        auto engine = create_x_asr_recognizer(dir_, "r-aro-480ms");
        EXPECT_TRUE(engine) << engine.error().message;
        return engine ? *engine : nullptr;
    }
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = home_.home() / name;
        // The stream is a temporary that ends with this statement, so the bytes are flushed and
        // the file is closed before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Built from home_, which is ready because base class members are initialised first. This is
    // just a path; the tests decide which model files exist under it.
    std::filesystem::path dir_ = home_.home() / "models" / "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en";
};

TEST_F(StreamingRecognizer, HandsTheTransducerConfigToTheRuntime) {
    auto engine = build();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->name, "r-aro-480ms");
    EXPECT_EQ(engine->sample_rate, 16000u);
    const auto c = fake::state()["online_configs"].at(0);
    EXPECT_EQ(c["encoder"], (dir_ / "encoder.onnx").string());
    EXPECT_EQ(c["decoder"], (dir_ / "decoder.onnx").string());
    EXPECT_EQ(c["joiner"], (dir_ / "joiner.onnx").string());
    EXPECT_EQ(c["tokens"], (dir_ / "tokens.txt").string());
    EXPECT_EQ(c["num_threads"], 4);
    EXPECT_EQ(c["provider"], "cpu");
    EXPECT_EQ(c["debug"], 0);
    EXPECT_EQ(c["model_type"], "zipformer2");
    EXPECT_EQ(c["modeling_unit"], "cjkchar");
    EXPECT_EQ(c["decoding_method"], "greedy_search");
    // With endpoint detection off the runtime does not split the stream by itself, and the rule
    // values stay zero.
    EXPECT_EQ(c["enable_endpoint"], 0);
    EXPECT_EQ(c["rule1_min_trailing_silence"], 0.0);
    EXPECT_EQ(c["rule3_min_utterance_length"], 0.0);
    EXPECT_EQ(c["max_active_paths"], 0);
    EXPECT_EQ(c["sample_rate"], 16000);
    EXPECT_EQ(c["feature_dim"], 80);
    EXPECT_TRUE(c["hotwords_file"].is_null());
}

TEST_F(StreamingRecognizer, BuildErrorsNameTheFirstMissingFile) {
    // decoder.onnx and joiner.onnx are both absent, yet the error names just the decoder, the
    // first one found missing.
    ql::test::write_files(dir_, {"encoder.onnx", "tokens.txt"});
    EXPECT_FALSE(has_transducer_files(dir_));
    auto r = create_x_asr_recognizer(dir_, "r-aro-480ms");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "decoder.onnx not found at " + (dir_ / "decoder.onnx").string());
    EXPECT_TRUE(fake::state()["online_configs"].empty());

    ql::test::make_transducer_dir(dir_);
    fake::configure({{"fail_online_create", true}});
    r = create_x_asr_recognizer(dir_, "r-aro-480ms");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to create OnlineRecognizer for R-ARO");
}

TEST_F(StreamingRecognizer, ProviderRefusesChunksAndDownCastsToItself) {
    auto provider = std::make_shared<XAsrProvider>("r-aro-480ms", build());
    std::shared_ptr<TranscriptionProvider> base = provider;
    EXPECT_EQ(base->name(), "r-aro");
    EXPECT_EQ(base->current_model(), "r-aro-480ms");
    EXPECT_TRUE(base->is_available());
    // No samples and one second of sound at 16 kHz get the same answer, so the refusal does not
    // depend on the input.
    for (auto samples : {std::vector<float>{}, std::vector<float>(16000, 0.2f)}) {
        auto r = base->transcribe(samples, std::string("zh"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "Transcription engine failed: R-ARO uses streaming mode, not chunk-based transcribe()");
    }
    EXPECT_EQ(ql::transcription::provider_cast<XAsrProvider>(*base), provider.get());

    // Set to a value other than zero first; otherwise a reset that did nothing could still pass.
    X_ASR_SEQUENCE_COUNTER = 7;
    reset_x_asr_sequence_counter();
    EXPECT_EQ(X_ASR_SEQUENCE_COUNTER.load(), 0u);
}

TEST_F(StreamingRecognizer, WavFileIsFedWithHalfSecondsOfSilenceAtItsOwnRate) {
    XAsrProvider provider("r-aro-480ms", build());
    fake::configure({{"online_script", {{{"after_samples", 1}, {"result", R"({"text":" 你好 ","is_final":false})"}}}}});
    // 1.5 s at 48 kHz, with a LIST chunk before the data.
    std::string list = "LIST";
    // The length 4 is given because a plain C string would end at the first zero byte. These bytes
    // are the chunk size, matching the four letters of INFO.
    list += std::string("\x04\x00\x00\x00", 4) + "INFO";
    const auto path = write("a.wav", wav_bytes(1, 48000, 16, std::vector<std::int16_t>(72'000, 1000), list));

    auto text = provider.transcribe_wav_file(path);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, " 你好 ");  // untrimmed

    const auto streams = fake::state()["online_streams"];
    ASSERT_EQ(streams.size(), 1u);
    const auto& accepted = streams[0]["accepted"];
    ASSERT_EQ(accepted.size(), 4u);
    // 72,000 samples at 48 kHz go in as one full second and a rest of 24,000, between two
    // half-second blocks of zeros. Half a second is 24,000 samples here because it follows the
    // file's rate, not the model's 16,000.
    const std::vector<std::pair<int, bool>> expected{{24'000, true}, {48'000, false}, {24'000, false}, {24'000, true}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(accepted[i]["rate"], 48000);
        EXPECT_EQ(accepted[i]["count"], expected[i].first);
        EXPECT_EQ(accepted[i]["all_zero"], expected[i].second);
    }
    EXPECT_TRUE(streams[0]["input_finished"].get<bool>());
    EXPECT_EQ(streams[0]["decodes"], 5);  // drained after every feed and after the end
    // The stream and the results taken from it must be given back to the runtime, or these counts
    // would differ.
    EXPECT_EQ(fake::count("online_streams_destroyed"), 1);
    EXPECT_EQ(fake::count("online_results_live"), 0);
}

// A plain TEST, since the decoder works on bytes alone and needs neither a runtime nor a model
// directory.
TEST(WavDecoding, HeaderForms) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: decodes
        std::size_t samples;
        float first;
    };
    std::string list = "LIST" + std::string("\x04\x00\x00\x00", 4) + "INFO";
    std::string bad_id = wav_bytes(1, 16000, 16, {1000});
    bad_id.replace(0, 4, "RIFX");
    // Samples are divided by 32768, so 16384 gives 0.5. Stereo is averaged per frame: (16384 + 0)
    // / 2 = 8192 gives 0.25, (1, 1) is the second frame, and the fifth value has no partner. A
    // single stereo sample makes no frame at all and counts as empty audio.
    const Case cases[] = {
        {"43 bytes", std::string(43, 'R'), "File too small to be a valid WAV", 0, 0},
        {"44-byte header only", wav_bytes(1, 16000, 16, {}), "Empty audio file", 0, 0},
        {"not RIFF", bad_id, "Not a valid WAV file", 0, 0},
        {"32-bit", wav_bytes(1, 16000, 32, {0, 0, 0, 0}), "Only 16-bit WAV supported, got 32 bits", 0, 0},
        {"zero channels", wav_bytes(0, 16000, 16, {1, 2}), "Invalid WAV header: 0 channels or sample rate 0", 0, 0},
        {"rate zero", wav_bytes(1, 0, 16, {1, 2}), "Invalid WAV header: 0 channels or sample rate 0", 0, 0},
        {"rate of a forged header", wav_bytes(1, 2'000'000'000, 16, {1, 2}),
         "Unsupported WAV sample rate 2000000000 Hz (must be 1000–384000 Hz)", 0, 0},
        {"rate below 1 kHz", wav_bytes(1, 999, 16, {1, 2}), "Unsupported WAV sample rate 999 Hz (must be 1000–384000 Hz)",
         0, 0},
        {"lowest rate", wav_bytes(1, 1000, 16, {16384}), nullptr, 1, 0.5f},
        {"highest rate", wav_bytes(1, 384000, 16, {16384}), nullptr, 1, 0.5f},
        {"mono", wav_bytes(1, 16000, 16, {16384, -32768}), nullptr, 2, 0.5f},
        {"stereo, odd sample dropped", wav_bytes(2, 16000, 16, {16384, 0, 1, 1, 7}), nullptr, 2, 0.25f},
        {"LIST before data is skipped", wav_bytes(1, 16000, 16, {16384}, list), nullptr, 1, 0.5f},
        {"stereo with one sample", wav_bytes(2, 16000, 16, {5}), "Empty audio file", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_pcm16_wav(c.bytes);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_EQ(r->samples.size(), c.samples);
            EXPECT_FLOAT_EQ(r->samples[0], c.first);
        }
    }
}

TEST_F(StreamingRecognizer, UnreadableFileFailsBeforeAnyStream) {
    XAsrProvider provider("r-aro-480ms", build());
    auto r = provider.transcribe_wav_file(home_.home() / "missing.wav");
    ASSERT_FALSE(r);
    // Just the start is compared, as the rest of the message is not fixed here. The zero count
    // below shows that the file is read before a stream is opened.
    EXPECT_TRUE(r.error().message.starts_with("Failed to read file: ")) << r.error().message;
    EXPECT_EQ(fake::count("online_streams_created"), 0);
}

}  // namespace
