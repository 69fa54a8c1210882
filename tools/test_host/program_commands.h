#pragma once
// The program's commands as the test host offers them to pages: the real dispatcher with
// every command body the build binds.

#include <memory>

#include "dispatch/app_handle.h"
#include "ipc/call_context.h"

namespace ql::test_host {

class ProgramCommands {
public:
    ProgramCommands();
    ~ProgramCommands();
    // Valid while this object lives.
    ipc::CommandFn handler();
    // The handle the command bodies see (managed state, events).
    dispatch::AppHandle& app();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test_host
