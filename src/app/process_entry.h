#pragma once

namespace ql::app {

// The program's entry: log folder and file, header, logger, crash hook, then run().
int process_main(int argc, char** argv);

}  // namespace ql::app
