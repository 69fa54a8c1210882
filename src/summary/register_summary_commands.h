/*
 * Declares the one function that adds the summary commands to a registry.
 */
#pragma once

namespace ql::dispatch {
class Registry;
}

namespace ql::summary {

void register_summary_commands(dispatch::Registry& r);

}  // namespace ql::summary
