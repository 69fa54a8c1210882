#pragma once
// The stored model configuration (provider, model, Whisper model, key, Ollama endpoint) and
// the two key commands that always answer null. The key is a sealed settings row; a page
// sees CREDENTIAL_MASK in its place and may send it back to keep the stored key. Every
// function blocks on the pool; errors are the storage error's text alone.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

struct ModelConfigInput {
    std::string provider;
    std::string model;
    std::string whisper_model;
    std::optional<std::string> api_key;          // none, "" or the mask: the stored key stays
    std::optional<std::string> ollama_endpoint;  // none: the stored endpoint stays
};

Result<nlohmann::ordered_json> api_save_model_config(const database::ConnectionPool& pool,
                                                     const ModelConfigInput& input);
// provider, model, whisperModel, apiKey (the mask when one is stored), ollamaEndpoint.
Result<nlohmann::ordered_json> api_get_model_config(const database::ConnectionPool& pool);

nlohmann::ordered_json api_get_transcript_api_key();
nlohmann::ordered_json api_get_api_key();

}  // namespace ql::history
