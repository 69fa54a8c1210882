// The browser test host: the real asset lookup, admission, router and command dispatcher
// behind the browser test transport.
//   ql_test_host [--data-dir <folder>] [--updater-feed <url>] [--updater-pubkey <base64>]
//                [--updater-ca <pem file>] [--install-root <folder>] [--restart-file <file>]
// With --data-dir the folder becomes this run's home and storage starts in it as in the
// application (database, store files, persisted settings), so pages reach real commands;
// without it commands that need storage answer that it is not there.
// The updater plug-in ("plugin:updater|check", "…|download_and_install",
// "plugin:resources|close") runs as in the application, with the build's feed and key unless
// --updater-feed / --updater-pubkey (base64 of a minisign public-key file) replace them;
// --updater-ca adds a trust anchor for the feed's TLS; updates install into --install-root
// (a folder holding the marker share/quorumlane/.quorumlane-install; none: installs are refused).
// "plugin:process|restart" never restarts the host: it answers null and, with
// --restart-file, writes the executable a restart would start (one line) into that file.
// It prints one line
//   QL_TEST_HOST origin=http://127.0.0.1:<port> token=<token>
// and then reads commands from standard input, one a line, until it closes:
//   emit <event> <payload JSON>    a native emission to every listening page
//   open-answer <JSON>             the next answer of the shell's open dialog
//   picker-answer <JSON>           the next answer of the commands' file dialogs (null or a path)
//   save-answer <JSON>             the next answer of a save dialog: null, or a folder in which
//                                  the file is saved under the name the dialog proposed
// `recording-started` and `recording-stopped` also set and clear IS_RECORDING.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/run.h"
#include "assets/generated_context.h"
#include "database/setup.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "platform/test_transport/test_transport.h"
#include "private_storage.h"
#include "program_commands.h"
#include "scripted_dialogs.h"
#include "updater_hooks.h"
#include "shared/recording_flags.h"
#include "recovery/orphan_recordings.h"
#include "runtime/events.h"

int main(int argc, char** argv) try {
    std::optional<std::string> data_dir;
    ql::test_host::UpdaterHooks updater;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--data-dir" && has_value) data_dir = argv[++i];
        else if (arg == "--updater-feed" && has_value) updater.feed = argv[++i];
        else if (arg == "--updater-pubkey" && has_value) updater.pubkey = argv[++i];
        else if (arg == "--updater-ca" && has_value) updater.ca_file = argv[++i];
        else if (arg == "--install-root" && has_value) updater.install_root = argv[++i];
        else if (arg == "--restart-file" && has_value) updater.restart_file = argv[++i];
        else {
            std::cerr << "usage: ql_test_host [--data-dir <folder>] [--updater-feed <url>] [--updater-pubkey <base64>] "
                         "[--updater-ca <pem file>] [--install-root <folder>] [--restart-file <file>]\n";
            return 2;
        }
    }
    // Before any thread starts: the folders are read from the environment.
    if (data_dir) {
        if (auto home = ql::test_host::use_private_home(*data_dir); !home) {
            std::cerr << "ql_test_host: " << home.error().message << "\n";
            return 1;
        }
    }

    const ql::assets::GeneratedContext context = ql::assets::build_generated_context();
    auto& bus = ql::runtime::EventBus::global();
    ql::test_host::ProgramCommands commands;
    if (data_dir) {
        if (auto started = ql::test_host::start_storage(commands.app()); !started) {
            std::cerr << "ql_test_host: " << started.error().message << "\n";
            return 1;
        }
    }
    ql::ipc::Router router(context.access, commands.handler(), bus);
    ql::ipc::register_app_commands(router, context);
    router.hold_until_listened(ql::recovery::ORPHAN_RECOVERED_EVENT, "main");  // as the program does
    router.hold_until_listened(ql::database::DATABASE_MOVED_ASIDE_EVENT, "main");
    ql::test_host::ScriptedDialogs dialogs;
    dialogs.install(router);
    ql::test_host::install_updater(router, context, updater);

    ql::platform::test_transport::TestTransport transport(context.assets, &context.security.csp, router);
    if (auto started = transport.start(); !started) {
        std::cerr << started.error().message << "\n";
        return 1;
    }
    std::cout << "QL_TEST_HOST origin=" << transport.origin() << " token=" << transport.token() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("open-answer ", 0) == 0) {
            dialogs.queue_open_answer(line.substr(12));
            std::cout << "queued open-answer" << std::endl;
        } else if (line.rfind("picker-answer ", 0) == 0) {
            dialogs.queue_picker_answer(line.substr(14));
            std::cout << "queued picker-answer" << std::endl;
        } else if (line.rfind("save-answer ", 0) == 0) {
            dialogs.queue_save_answer(line.substr(12));
            std::cout << "queued save-answer" << std::endl;
        } else if (line.rfind("emit ", 0) == 0) {
            auto space = line.find(' ', 5);
            std::string event = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
            std::string payload = space == std::string::npos ? "null" : line.substr(space + 1);
            // The host stands for the native side: a recording it announces is one the state
            // queries report too, until it announces the stop.
            if (event == "recording-started") ql::shared::IS_RECORDING = true;
            if (event == "recording-stopped") ql::shared::IS_RECORDING = false;
            bus.emit_text(event, payload);
            std::cout << "emitted " << event << std::endl;
        }
    }
    transport.stop();
    // As the program leaves: background jobs are cancelled and awaited before the state they
    // use is torn down, and a job that never ends is left running, not freed under.
    ql::app::end_background_jobs(std::chrono::steady_clock::now() + ql::app::EXIT_JOB_WAIT);
    if (data_dir) ql::test_host::stop_storage(commands.app());
    return ql::app::finish_exit(0);
} catch (const std::exception& e) {
    std::cerr << "ql_test_host: " << e.what() << "\n";
    return 1;
}
