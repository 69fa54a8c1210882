#pragma once
// Opening a recording's meeting folder in the file manager, and a web link in the browser.
// The folder or link reaches the desktop as one value, never through a command line.

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"
#include "platform/open/open_folder.h"
#include "platform/open/open_url.h"

namespace ql::history {

using FolderOpener = std::function<Result<void>(const std::filesystem::path&)>;
using UrlOpener = std::function<Result<void>(const std::string&)>;

// Only an existing directory is opened: a row pointing at a file would launch that file.
// Blocks on the pool.
Result<void> open_recording_folder(const database::ConnectionPool& pool, const std::string& recording_id,
                                   const FolderOpener& open = platform::open_folder);

// Opens the trimmed link when it is an http or https address; every refusal or failure is
// "系统无法打开链接（{reason}）".
Result<void> open_external_url(const std::string& url, const UrlOpener& open = platform::open_web_url);

}  // namespace ql::history
