/*
 * Checks the text functions behind speech synthesis with tables of inputs and expected results,
 * needing no server, dialog or fixture. They cover file extensions and names, error texts, the
 * request body with its log line, and the reply's content type. The chosen model is worked out
 * once and handed to both the body and the log line, so the two agree.
 */
#include <gtest/gtest.h>

#include "tts/tts_format.h"

namespace ql::tts {
namespace {

// Case, outer blanks and parameters are ignored: " audio/wav ; rate=8000" is looked up as
// audio/wav. An empty or unlisted type falls back to mp3.
TEST(TtsFormat, ExtensionForMime) {
    const std::pair<const char*, const char*> cases[] = {
        {"audio/wav", "wav"},   {"audio/wave", "wav"},       {"AUDIO/X-WAV", "wav"},      {"audio/mp4", "m4a"},
        {"audio/x-m4a", "m4a"}, {"audio/mp4a-latm", "m4a"},  {"audio/ogg", "ogg"},        {"application/ogg", "ogg"},
        {"audio/aac", "aac"},   {"audio/flac", "flac"},      {"audio/x-flac", "flac"},    {"audio/webm", "webm"},
        {"audio/mpeg", "mp3"},  {" audio/wav ; rate=8000", "wav"}, {"", "mp3"},          {"text/plain", "mp3"},
    };
    for (const auto& [mime, ext] : cases) {
        SCOPED_TRACE(mime);
        EXPECT_EQ(audio_extension_for_mime(mime), ext);
    }
}

// Directories are dropped for both slash styles. The extension is added unless the name already
// ends in it in either case, so "Clip.MP3" stays as it is, while "clip.wav" as audio/mpeg becomes
// "clip.wav.mp3".
TEST(TtsFormat, ProposedName) {
    struct Case {
        const char* suggested;
        const char* mime;
        const char* expected;
    };
    const Case cases[] = {
        {"clip", "audio/mpeg; charset=x", "clip.mp3"},
        {"Clip.MP3", "audio/mpeg", "Clip.MP3"},
        {"clip.", "audio/mpeg", "clip.mp3"},
        {"clip.wav", "audio/mpeg", "clip.wav.mp3"},
        {"../../etc/clip", "audio/wav", "clip.wav"},
        {"a\\b\\clip.wav", "audio/wav", "clip.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        EXPECT_EQ(proposed_audio_name(c.suggested, c.mime), c.expected);
    }
}

// The detail may sit inside the error object or at the top level. Values that are not strings
// count as absent, and with nothing usable left the result is nullopt.
TEST(TtsFormat, ErrorMessage) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"error":{"message":"bad voice","detail":"no such voice"}})", "bad voice: no such voice"},
        {R"({"detail":"quota used up"})", "quota used up"},
        {R"({"error":{"message":"only message"}})", "only message"},
        {R"({"error":{"message":"m"},"detail":"top"})", "m: top"},
        {R"({"error":{"message":5,"detail":null}})", std::nullopt},
        {"plain text", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(extract_error_message(body), expected);
    }
}

TEST(TtsFormat, BodyAndLogLine) {
    struct Case {
        const char* name;
        TtsArgs args;
        std::string configured;
        nlohmann::json body;
        // The length counts characters, not bytes: the four Chinese characters take 12 bytes in
        // UTF-8 but log as 4. Longer text is quoted up to 20 characters, so the alphabet stops at
        // t.
        std::string log;
    };
    const Case cases[] = {
        {"defaults everywhere",
         {.text = "  你好世界  "},
         "",
         {{"input", "你好世界"}},
         "model=(网关默认) voice=(默认音色) lang=(未指定) 文本 4 字: 你好世界"},
        {"auto language is not sent, blank voice counts as absent",
         {.text = "hi", .voice = "  ", .model = " ", .instructions = " calm ", .language = "AUTO"},
         "tts-1",
         {{"input", "hi"}, {"model", "tts-1"}, {"instructions", "calm"}},
         "model=tts-1 voice=(默认音色) lang=AUTO 文本 2 字: hi"},
        {"upper-case language is lower-cased, model argument wins",
         {.text = "abcdefghijklmnopqrstuvwxyz", .voice = " alloy ", .model = "m2", .language = " EN "},
         "tts-1",
         {{"input", "abcdefghijklmnopqrstuvwxyz"}, {"model", "m2"}, {"voice", "alloy"}, {"language", "en"}},
         "model=m2 voice=alloy lang=EN 文本 26 字: abcdefghijklmnopqrst"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A blank argument counts as absent, so " " gives way to the configured "tts-1", while
        // "m2" wins over it.
        const auto model = effective_model(c.args.model, c.configured);
        EXPECT_EQ(build_tts_body(c.args, model), c.body);
        EXPECT_EQ(request_log_text(c.args, model), c.log);
    }
}

TEST(TtsFormat, ReplyContentType) {
    EXPECT_EQ(reply_content_type(std::nullopt), "audio/mpeg");
    EXPECT_EQ(reply_content_type("audio/wav; rate=16000"), "audio/wav; rate=16000");
    // A control character or a non-ASCII byte makes the whole value unusable, and the default type
    // is returned instead.
    EXPECT_EQ(reply_content_type("audio/wav\x01"), "audio/mpeg");
    EXPECT_EQ(reply_content_type("audio/\xc3\xa9"), "audio/mpeg");
}

}  // namespace
}  // namespace ql::tts
