// llama-helper: the application's local language model, one client over standard streams.
// Requests arrive one JSON object per line on stdin ("generate" or "shutdown"); replies go
// out one JSON object per line on stdout ("model-loading", "token", "response", "error").
// stderr carries free log lines only.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "llama_engine.h"

namespace {

using json = nlohmann::json;
using ql::llama_helper::GenerateParams;
using ql::llama_helper::LlamaEngine;

// Writes one object as one line: dump escapes newlines inside strings, and invalid UTF-8 is
// replaced instead of throwing. The flush matters because stdout is usually fully buffered on a
// pipe, where a streamed token would otherwise wait.
void reply(const json& j) {
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void reply_error(const std::string& message) { reply({{"type", "error"}, {"message", message}}); }

// A missing key and an explicit null both give the fallback. A value that cannot be converted
// makes get throw a json::exception, which is left to the caller.
template <class T>
T member(const json& j, const char* key, T fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    return it->get<T>();
}

GenerateParams params_of(const json& req) {
    GenerateParams p;
    p.prompt = member<std::string>(req, "prompt", "");
    p.max_tokens = member<std::uint32_t>(req, "max_tokens", 512);
    p.context_size = member<std::uint32_t>(req, "context_size", 4096);
    // The sampling fallbacks are the initialisers in GenerateParams, so those defaults are changed
    // there; the token limits above have theirs here.
    p.temperature = member<float>(req, "temperature", p.temperature);
    p.top_k = member<std::int32_t>(req, "top_k", p.top_k);
    p.top_p = member<float>(req, "top_p", p.top_p);
    p.stop_tokens = member<std::vector<std::string>>(req, "stop_tokens", {});
    // Anything but a number leaves the optional empty instead of throwing, and with both penalties
    // empty the sampler chain gets no penalty stage.
    if (auto it = req.find("repeat_penalty"); it != req.end() && it->is_number()) p.repeat_penalty = it->get<float>();
    if (auto it = req.find("frequency_penalty"); it != req.end() && it->is_number())
        p.frequency_penalty = it->get<float>();
    return p;
}

// Replies keep an order: model-loading start and done if the path changed, then tokens if
// streaming, then one response. A failed load ends with an error reply instead of a response.
void handle_generate(LlamaEngine& engine, const json& req) {
    const std::string model_path = member<std::string>(req, "model_path", "");
    // With nothing loaded, an empty path compares equal and skips loading; generate then reports
    // that there is no model.
    if (model_path != engine.model_path()) {
        const auto start = std::chrono::steady_clock::now();
        reply({{"type", "model-loading"}, {"model_path", model_path}, {"phase", "start"}});
        if (auto error = engine.load_model(model_path); !error.empty()) {
            std::fprintf(stderr, "Model load error: %s\n", error.c_str());
            reply_error(error);
            return;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "Model loaded successfully: %s (%lld ms)\n", model_path.c_str(), static_cast<long long>(ms));
        reply({{"type", "model-loading"}, {"model_path", model_path}, {"phase", "done"}, {"elapsed_ms", ms}});
    }
    const GenerateParams params = params_of(req);
    const bool stream = member<bool>(req, "stream", false);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = engine.generate(params, [&](const std::string& piece) {
        if (stream) reply({{"type", "token"}, {"text", piece}});
    });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "Generated %u tokens in %lld ms\n", outcome.tokens, static_cast<long long>(ms));
    json response{{"type", "response"}, {"text", outcome.text}};
    // A failed generation still ends in a response, which carries the text emitted so far beside
    // the error.
    if (!outcome.error.empty()) response["error"] = outcome.error;
    reply(response);
}

}  // namespace

int main() {
    std::fprintf(stderr, "llama-helper starting\n");
    std::fflush(stderr);
    LlamaEngine engine;
    std::string line;
    while (std::getline(std::cin, line)) {
        // Skips blank lines, including a lone carriage return.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json req;
        try {
            req = json::parse(line);
        } catch (const json::exception& e) {
            reply_error(std::string("invalid request: ") + e.what());
            // A malformed line costs only that request; the loop goes on reading.
            continue;
        }
        // Valid JSON that is not an object, such as an array, gets an empty type and so the
        // unknown-type reply.
        const std::string type = req.is_object() ? member<std::string>(req, "type", "") : "";
        try {
            // Leaves the read loop, as the end of stdin does, so main returns normally and the
            // engine's destructor frees the model.
            if (type == "shutdown") break;
            if (type == "generate") handle_generate(engine, req);
            else reply_error("unknown request type: " + type);
        } catch (const json::exception& e) {
            // Reached when a field of a generate request cannot be converted. A model loaded
            // earlier in the same request stays resident.
            reply_error(std::string("invalid request: ") + e.what());
        }
    }
    return 0;
}
