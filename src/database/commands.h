#pragma once
// The bodies of the page commands about the database. Each blocks (files, the pool) and is
// run as a task by the dispatcher; errors are the strings answered to the page.

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "database/database_env.h"
#include "database/manager.h"
#include "platform/open/open_folder.h"

namespace ql::database {

Result<bool> check_first_launch(const DatabaseEnv& env);

// The application data folder (not the file), as UTF-8 text.
Result<std::string> get_database_directory(const DatabaseEnv& env);

using FolderOpener = std::function<Result<void>(const std::filesystem::path&)>;

// Creates the folder when it is missing, then shows it with the system's file manager.
Result<void> open_database_folder(const DatabaseEnv& env, const FolderOpener& open = platform::open_folder);

// Runs the opening procedure again; registers the new AppState (the registry keeps an
// already registered one and drops the new).
Result<void> initialize_fresh_database(const DatabaseEnv& env,
                                       const std::function<void(std::shared_ptr<AppState>)>& manage_state);

}  // namespace ql::database
