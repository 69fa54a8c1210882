/*
 * Declares the single call that binds the translation commands to a registry.
 */
#pragma once

namespace ql::dispatch {
class Registry;
}

namespace ql::translation {

void register_translation_commands(dispatch::Registry& r);

}  // namespace ql::translation
