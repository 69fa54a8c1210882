#include "app/process_entry.h"

namespace ql::app {

int process_main(int, char**) { return 0; }

}  // namespace ql::app
