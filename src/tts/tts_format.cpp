/*
 * Shapes the text that goes into a synthesis request and comes out of its reply, without any I/O.
 * One group trims the arguments and builds the JSON body and the log text from them, leaving out
 * optional values that are blank. The other reads reply headers and error bodies and derives file
 * names, falling back to MP3 where the type is missing or unknown.
 */
#include "tts/tts_format.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "common/json.h"
#include "shared/text_utils.h"

namespace ql::tts {
namespace {

std::string trimmed(std::string_view s) { return std::string(shared::trim_unicode_whitespace(s)); }

// The trimmed value when present and not blank.
std::optional<std::string> filled(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    auto t = trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // UTF-8 bytes can be as plain char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "auto" is expressed by sending no language at all: " Auto " gives none, while "EN" gives "en".
std::optional<std::string> sent_language(const std::optional<std::string>& language) {
    auto lang = filled(language);
    if (!lang) return std::nullopt;
    auto lower = ascii_lower(*lang);
    if (lower == "auto") return std::nullopt;
    return lower;
}

// Characters (code points) of UTF-8 text, and the first `n` of them.
std::size_t count_chars(std::string_view s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts characters:
    // "é" is two bytes and counts once.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t seen = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            // Stops at the lead byte of the character after the n-th, so a cut never splits one:
            // for "éa" and n = 1 it keeps both bytes of "é".
            if (seen == n) break;
            ++seen;
        }
    }
    return std::string(s.substr(0, i));
}

}  // namespace

std::string effective_model(const std::optional<std::string>& model, const std::string& configured) {
    // White space only decides the choice; a chosen argument is returned untrimmed.
    if (model && !shared::trim_unicode_whitespace(*model).empty()) return *model;
    return configured;
}

nlohmann::json build_tts_body(const TtsArgs& args, const std::string& model) {
    nlohmann::json body;
    body["input"] = trimmed(args.text);
    if (!model.empty()) body["model"] = model;
    if (auto v = filled(args.voice)) body["voice"] = *v;
    if (auto v = filled(args.instructions)) body["instructions"] = *v;
    if (auto v = sent_language(args.language)) body["language"] = *v;
    return body;
}

std::string request_log_text(const TtsArgs& args, const std::string& model) {
    const auto text = trimmed(args.text);
    // Only the first 20 characters of the text are logged. The language appears as the caller gave
    // it, so "auto" shows here although the body omits it.
    return fmt::format("model={} voice={} lang={} 文本 {} 字: {}", model.empty() ? "(网关默认)" : model,
                       filled(args.voice).value_or("(默认音色)"), filled(args.language).value_or("(未指定)"),
                       count_chars(text), first_chars(text, 20));
}

std::string reply_content_type(const std::optional<std::string>& header) {
    if (!header || header->empty()) return "audio/mpeg";
    const bool visible = std::all_of(header->begin(), header->end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c < 0x7f);
    });
    return visible ? *header : "audio/mpeg";
}

std::string audio_extension_for_mime(std::string_view mime) {
    // Parameters and case are dropped before the lookup: "Audio/WAV; rate=1" becomes "audio/wav"
    // and gives "wav". Without a semicolon the whole value is used.
    const auto essence = ascii_lower(trimmed(mime.substr(0, mime.find(';'))));
    struct Entry {
        const char* mime;
        const char* ext;
    };
    static constexpr Entry TABLE[] = {
        {"audio/wav", "wav"},        {"audio/wave", "wav"},       {"audio/x-wav", "wav"},
        {"audio/mp4", "m4a"},        {"audio/x-m4a", "m4a"},      {"audio/mp4a-latm", "m4a"},
        {"audio/ogg", "ogg"},        {"application/ogg", "ogg"},  {"audio/aac", "aac"},
        {"audio/flac", "flac"},      {"audio/x-flac", "flac"},    {"audio/webm", "webm"},
    };
    for (const auto& e : TABLE)
        if (essence == e.mime) return e.ext;
    return "mp3";
}

std::optional<std::string> extract_error_message(std::string_view body) {
    const auto json = ql::json::parse_or_discarded(body);
    if (json.is_discarded()) return std::nullopt;
    auto string_at = [](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        if (!obj.is_object()) return std::nullopt;
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::optional<std::string> message, detail;
    if (json.is_object()) {
        if (auto err = json.find("error"); err != json.end()) {
            message = string_at(*err, "message");
            detail = string_at(*err, "detail");
        }
        // A detail inside error wins over one at the top level:
        // {"error":{"message":"bad"},"detail":"x"} has none inside, so the result is "bad: x".
        if (!detail) detail = string_at(json, "detail");
    }
    if (message && detail) return *message + ": " + *detail;
    if (detail) return detail;
    return message;
}

std::string proposed_audio_name(std::string_view suggested, std::string_view mime) {
    // A name from the page never chooses the folder: only its last component is offered.
    const auto cut = suggested.find_last_of("/\\");
    if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
    const auto ext = audio_extension_for_mime(mime);
    // The comparison ignores case, so "clip.WAV" stays as it is for audio/wav. Another extension
    // is kept and extended: "take.mp3" becomes "take.mp3.wav", and "clip.." loses its dots to
    // become "clip.wav".
    if (ascii_lower(suggested).ends_with("." + ext)) return std::string(suggested);
    std::string name(suggested);
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name + "." + ext;
}

}  // namespace ql::tts
