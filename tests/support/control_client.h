#pragma once
// One request to a running program's control socket: a JSON line out, a JSON line back.

#include <string>

#include <nlohmann/json.hpp>

namespace ql::test {

// {"ok": false, "error": "no control socket"} when nothing listens at `socket_path`;
// {"ok": false} when the program closes without answering.
nlohmann::json control_request(const std::string& socket_path, const nlohmann::json& request);

}  // namespace ql::test
