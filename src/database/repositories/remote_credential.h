#pragma once
// The service credential every remote request carries as "Bearer <credential>": the sealed
// setting "remote.service_credential", read at every request so a change applies at once.
// Never logged, never handed to pages.

#include <memory>
#include <string>

#include "common/result.h"

namespace ql::database {
struct AppState;
}

namespace ql::database {

// The database the credential is read from; installed once the database is open. Null
// forgets it.
void set_remote_credential_store(std::shared_ptr<database::AppState> state);

// Empty when unset or when no database is installed. A credential that is set but cannot be
// read (a locked keyring, an unlock prompt cancelled or unanswered) is an error naming the
// cause, never an empty credential: a request sent without it would be refused or billed to
// nobody, and the user would not learn why. Blocks on the database (and on a keyring prompt).
Result<std::string> remote_service_credential();

}  // namespace ql::database
