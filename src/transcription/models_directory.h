#pragma once
// The folder of the local recognition models.

#include <filesystem>
#include <optional>

namespace ql::transcription {

// Chooses the models folder, creates it when missing and keeps it for the local recognisers.
void models_directory();
std::optional<std::filesystem::path> current_models_directory();

}  // namespace ql::transcription
