#pragma once
// The program's commands as the test host offers them to pages: the real dispatcher with
// every command body the build binds.

#include <memory>

#include "ipc/call_context.h"

namespace ql::test_host {

class ProgramCommands {
public:
    ProgramCommands();
    ~ProgramCommands();
    // Valid while this object lives.
    ipc::CommandFn handler();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test_host
