/*
 * Passes calls from pages to a command dispatcher that shares its registry and app handle with
 * this object, and sends each result back through the call's reply.
 */
#include "program_commands.h"

#include "dispatch/arguments.h"
#include "dispatch/dispatcher.h"
#include "app/register_all.h"

namespace ql::test_host {

struct ProgramCommands::Impl {
    dispatch::Registry registry;
    dispatch::AppHandle app;
    // Declared last because members are built in declaration order and this one takes the other
    // two.
    dispatch::Dispatcher dispatcher{registry, app};

    Impl() { app::register_all_commands(registry); }
};

ProgramCommands::ProgramCommands() : impl_(std::make_unique<Impl>()) {}
ProgramCommands::~ProgramCommands() = default;

dispatch::AppHandle& ProgramCommands::app() { return impl_->app; }

ipc::CommandFn ProgramCommands::handler() {
    return [impl = impl_.get()](const ipc::CallContext& context, std::string name, nlohmann::json args,
                                ipc::Reply reply) {
        // The name and the reply are copied, not moved, because the not-found branch below still
        // needs both.
        dispatch::CommandCall call{name, std::move(args), impl->app.get_window(context.window_label),
                                   [reply](dispatch::CommandResult result) { reply(std::move(result)); }};
        if (!impl->dispatcher.handle_command(std::move(call)))
            reply(Error{ErrorKind::NotFound, dispatch::not_found_error(name)});
    };
}

}  // namespace ql::test_host
