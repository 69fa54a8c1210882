#pragma once
// The content security policy of the pages: an ordered map from directive to its sources,
// each value one text of sources separated by single blanks.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::config {

using DirectiveMap = std::vector<std::pair<std::string, std::string>>;

// The policy for pages served from the embedded assets (release) or from the development
// server (a development build only: it needs eval and the loopback server).
DirectiveMap release_security_policy();
DirectiveMap development_security_policy();

// "name sources; name sources", in map order.
std::string policy_text(const DirectiveMap& map);

}  // namespace ql::config
