#pragma once
// The program's commands as the test host offers them to pages.

#include "ipc/call_context.h"

namespace ql::test_host {

class ProgramCommands {
public:
    ProgramCommands();
    ~ProgramCommands();
    ipc::CommandFn handler();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace ql::test_host
