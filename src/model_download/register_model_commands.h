/*
 * Declares the function that binds the model commands to a registry.
 */
#pragma once

namespace ql::dispatch {
class Registry;
}

namespace ql::model_download {

void register_model_commands(dispatch::Registry& registry);

}  // namespace ql::model_download
