#include "summary/llama_helper_manager.h"

namespace ql::summary {

// No helper process can be started yet, so there is never one to end.
void shutdown_llama_helper() {}

}  // namespace ql::summary
