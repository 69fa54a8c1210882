/*
 * Binds the command names a page calls to this module's functions. Functions whose parameters the
 * registry can supply as they stand are bound by address; those that need a connection pool are
 * wrapped in lambdas that take the injected database state and pass on its pool.
 */
#include "summary/register_summary_commands.h"

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "shared/predicates.h"
#include "summary/local_summary.h"
#include "summary/local_summary_models.h"
#include "summary/remote_summary.h"
#include "summary/summary_config_commands.h"
#include "summary/summary_files.h"
#include "summary/summary_print_window.h"

namespace ql::summary {

void register_summary_commands(dispatch::Registry& r) {
    using dispatch::AppHandle;
    using Db = dispatch::State<database::AppState>;
    using Str = std::string;
    // These wait on the database, the disk or a chat service: on the blocking pool.
    constexpr auto blocking = dispatch::RunOn::Blocking;

    r.bind(
        "summary_save_config", [](SummaryApiConfig config, Db db) { return summary_save_config(db->db.pool(), config); },
        blocking);
    r.bind("summary_get_config", [](Db db) { return summary_get_config(db->db.pool()); }, blocking);

    // Needs no blocking option: it checks the protocol, registers the run and hands the network
    // exchange to a job of its own, so the call returns before there is an answer.
    r.bind("summary_generate", &summary_generate);
    r.bind("summary_cancel", &summary_cancel);
    r.bind("summary_local_generate", &summary_local_generate);
    r.bind("summary_list_models", &summary_list_models, blocking);
    r.bind("summary_local_models", &summary_local_models);
    r.bind("summary_test_connection", &summary_test_connection, blocking);

    r.bind(
        "summary_load", [](Str id, Str source, Db db) { return summary_load(db->db.pool(), id, source); }, blocking);
    r.bind(
        "summary_save",
        [](Str id, Str source, Str content, Db db) { return summary_save(db->db.pool(), id, source, content); },
        blocking);

    // The return type is spelled out so that the lambda yields a Result, as the other commands do,
    // instead of a bare optional.
    r.bind("get_pending_summary_print",
           []() -> Result<std::optional<shared::SummaryPrintPayload>> { return shared::pending_summary_print(); });
    r.bind("open_summary_print_window", &open_summary_print_window);
    r.bind("print_window", &print_window);
}

}  // namespace ql::summary
