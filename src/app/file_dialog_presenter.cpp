/*
 * Answers file dialog requests by blocking the calling thread while the main thread shows the
 * dialog. The request is turned into options and posted to the main loop, and the dialog's
 * callback hands the path back through a promise. An empty result means cancelled or failed.
 */
#include "app/file_dialog_presenter.h"

#include <future>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/open_dialog.h"
#include "shared/file_dialogs.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib::dialogs";

nlohmann::json open_options(const shared::FileDialogRequest& request) {
    nlohmann::json options = {{"directory", request.mode == shared::FileDialogRequest::Mode::PickFolder},
                              {"multiple", false}};
    // A request with neither a filter name nor extensions gets no "filters" entry at all, rather
    // than an empty one.
    if (!request.filter_name.empty() || !request.extensions.empty())
        options["filters"] = nlohmann::json::array({{{"name", request.filter_name}, {"extensions", request.extensions}}});
    return options;
}

std::optional<std::string> present(const shared::FileDialogRequest& request) {
    if (platform::shell::on_main_thread()) {
        // Waiting here would stall the loop that shows the dialog.
        log_error(LOG_TARGET, "a file dialog was requested on the main thread; treating it as cancelled");
        return std::nullopt;
    }
    // Shared because the nested callbacks and this waiting frame all hold it. The dialog must call
    // back exactly once: with no answer get() would wait forever, and a second set_value throws.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    if (request.mode == shared::FileDialogRequest::Mode::SaveFile) {
        platform::shell::SaveDialogOptions options{.proposed_name = request.proposed_name,
                                                   .filter_name = request.filter_name,
                                                   .extensions = request.extensions};
        platform::shell::post_to_main([options = std::move(options), answer] {
            platform::shell::show_save_dialog(options, [answer](std::optional<std::string> path) {
                answer->set_value(std::move(path));
            });
        });
        return chosen.get();
    }
    const auto options = open_options(request);
    platform::shell::post_to_main([options, answer] {
        platform::shell::show_open_dialog(options, [answer](Result<nlohmann::ordered_json> result) {
            // With "multiple" false, a pick is expected as one string; an error or another JSON
            // type counts as cancelled.
            if (result && result->is_string()) answer->set_value(result->get<std::string>());
            else answer->set_value(std::nullopt);
        });
    });
    return chosen.get();
}

}  // namespace

void install_file_dialog_presenter() { shared::set_file_dialog_presenter(present); }

}  // namespace ql::app
