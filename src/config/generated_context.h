#pragma once
// The configuration built into the program: identity, window definitions, security policy,
// capability, plug-in settings and the embedded page assets.

#include <string>
#include <vector>

namespace ql::config {

struct WindowDefinition {
    std::string label;
};

struct GeneratedContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDefinition> windows;
};

// Needs a deep stack: run it on the 8 MiB configuration thread. Throws on an inconsistency
// in the built-in data (a fatal error on that thread).
GeneratedContext build_generated_context();

}  // namespace ql::config
