#include "transcription/models_directory.h"

#include <mutex>

#include "database/app_data_dir.h"

namespace ql::transcription {
namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_dir;
}  // namespace

// The app data folder's "models"; custom folders and staging come with the model commands.
void models_directory() {
    auto data = database::resolve_app_data_dir();
    if (!data) return;
    std::filesystem::path dir = *data / "models";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::lock_guard lock(g_mutex);
    g_dir = dir;
}

std::optional<std::filesystem::path> current_models_directory() {
    std::lock_guard lock(g_mutex);
    return g_dir;
}

}  // namespace ql::transcription
