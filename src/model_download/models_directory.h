#pragma once
// The one folder that every local model of the application lives in: chosen once at
// start-up, and again when the user picks a folder of their own.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace ql::model_download {

inline constexpr const char* MODELS_DIR_FILE = "models_dir.json";
inline constexpr const char* CONFIG_FOLDER_NAME = "quorumlane";

// Chooses the models folder, first match wins: the custom folder of models_dir.json, the
// development layout (a "models" beside a "frontend" at or above the executable), "models"
// beside the executable, "models" in the resource folder, "<data folder>/models". Creates
// it when missing and keeps it. Never fails. Called once by setup, before any model loads.
void models_directory();

// The current models folder; the relative path "models" until start-up has chosen one.
std::filesystem::path current_models_dir();

// Trims `dir`, creates it, writes it to models_dir.json and makes it the current folder.
// Fails with one of "模型目录不能为空", "创建目录失败: {}", "无法确定配置目录",
// "创建配置目录失败: {}", "写入失败: {}"; the current folder is then unchanged.
Result<std::string> set_models_directory_custom(const std::string& dir);

// The per-user roaming configuration folder: $XDG_CONFIG_HOME when absolute, else
// ~/.config; none without either.
std::optional<std::filesystem::path> roaming_config_dir();

}  // namespace ql::model_download
