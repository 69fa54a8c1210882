#include "program_commands.h"

namespace ql::test_host {

struct ProgramCommands::Impl {};

ProgramCommands::ProgramCommands() : impl_(new Impl) {}
ProgramCommands::~ProgramCommands() { delete impl_; }

ipc::CommandFn ProgramCommands::handler() {
    return [](const ipc::CallContext&, std::string name, nlohmann::json, ipc::Reply reply) {
        reply(Error{ErrorKind::NotFound, "command " + name + " not found"});
    };
}

}  // namespace ql::test_host
