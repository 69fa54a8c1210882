#pragma once
// Installing a catalogue model from the user's own files: an archive, a GGUF file or a
// folder, picked in a native dialog. Runs under the same job registry as a download and
// reports through the same event.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "model_download/catalogue.h"
#include "runtime/cancel_flag.h"
#include "platform/shell/file_dialogs.h"
#include "runtime/events.h"

namespace ql::model_download {

enum class ImportKind { Archive, GgufFile, Folder };
// Kind 0 is an archive, 1 a GGUF file, any other value a folder.
ImportKind import_kind_from_index(int kind);

// The dialog that picks what to import; `lang` is the asking page's interface language, in
// which the filter is named.
platform::shell::FileDialogRequest model_import_request(ImportKind kind, std::string_view lang = {});
std::optional<std::string> pick_model_import_path(ImportKind kind, std::string_view lang = {});

// What `import_model_file` asks for: an archive for archive sources, a GGUF file when every
// remote file of the first source is one, else a folder.
ImportKind import_kind_for(const ModelSpec& spec);

// The installers; each emits its own "verifying" and "extracting". The model directory is
// replaced only when the new content is complete.
// A set `cancel` ends the archive's extraction with ErrorKind::Cancelled, the installed model kept.
Result<void> install_model_archive(runtime::EventBus& bus, const ModelSpec& spec, const std::filesystem::path& chosen,
                                   const std::filesystem::path& models_dir,
                                   const std::optional<runtime::CancelFlag>& cancel = std::nullopt);
Result<void> install_gguf_file(runtime::EventBus& bus, const ModelSpec& spec, const std::filesystem::path& chosen,
                               const std::filesystem::path& models_dir);
Result<void> install_model_folder(runtime::EventBus& bus, const ModelSpec& spec, const std::filesystem::path& chosen,
                                  const std::filesystem::path& models_dir);

// The commands' common body: {"status": "done"|"cancelled", "message": null} or the error.
// `lang`: the asking page's interface language, which names the dialog's filter.
Result<nlohmann::ordered_json> import_model(runtime::EventBus& bus, const std::string& model_id, bool folder_only,
                                            std::string lang = {});

}  // namespace ql::model_download
