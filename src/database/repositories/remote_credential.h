#pragma once
// The service credential every remote request carries as "Bearer <credential>": the sealed
// setting "remote.service_credential", read at every request so a change applies at once.
// Never logged, never handed to pages.

#include <memory>
#include <string>

namespace ql::database {
struct AppState;
}

namespace ql::database {

// The database the credential is read from; installed once the database is open. Null
// forgets it.
void set_remote_credential_store(std::shared_ptr<database::AppState> state);

// Empty when unset, when no database is installed or when it cannot be read (logged by key
// only). Blocks on the database.
std::string remote_service_credential();

}  // namespace ql::database
