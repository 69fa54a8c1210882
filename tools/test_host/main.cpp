// The browser test host: the real asset lookup, admission, router and command dispatcher
// behind the browser test transport. It prints one line
//   QL_TEST_HOST origin=http://127.0.0.1:<port> token=<token>
// and then reads commands from standard input, one a line, until it closes:
//   emit <event> <payload JSON>    a native emission to every listening page
// `recording-started` and `recording-stopped` also set and clear IS_RECORDING.

#include <iostream>
#include <string>

#include "config/generated_context.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "platform/test_transport/test_transport.h"
#include "program_commands.h"
#include "recording/recording_flags.h"
#include "runtime/events.h"

int main() try {
    const ql::config::GeneratedContext context = ql::config::build_generated_context();
    auto& bus = ql::runtime::EventBus::global();
    ql::test_host::ProgramCommands commands;
    ql::ipc::Router router(context.access, commands.handler(), bus);
    ql::ipc::register_app_commands(router, context);

    ql::platform::test_transport::TestTransport transport(context.assets, &context.security.csp, router);
    if (auto started = transport.start(); !started) {
        std::cerr << started.error().message << "\n";
        return 1;
    }
    std::cout << "QL_TEST_HOST origin=" << transport.origin() << " token=" << transport.token() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("emit ", 0) == 0) {
            auto space = line.find(' ', 5);
            std::string event = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
            std::string payload = space == std::string::npos ? "null" : line.substr(space + 1);
            // The host stands for the native side: a recording it announces is one the state
            // queries report too, until it announces the stop.
            if (event == "recording-started") ql::recording::IS_RECORDING = true;
            if (event == "recording-stopped") ql::recording::IS_RECORDING = false;
            bus.emit_text(event, payload);
            std::cout << "emitted " << event << std::endl;
        }
    }
    transport.stop();
    return 0;
} catch (const std::exception& e) {
    std::cerr << "ql_test_host: " << e.what() << "\n";
    return 1;
}
