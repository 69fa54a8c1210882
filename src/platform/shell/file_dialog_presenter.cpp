/*
 * Turns a blocking dialog request into a dialog on the main loop. The calling thread posts the
 * work there and waits on a future, which the dialog's callback fulfils with a path or none. Save
 * requests carry typed options, while open and folder requests go through a JSON options object.
 */
#include "platform/shell/file_dialog_presenter.h"

#include <future>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/open_dialog.h"

namespace ql::platform::shell {
namespace {

constexpr const char* LOG_TARGET = "app_lib::dialogs";

// Title and labels are left out when empty, so the dialog sees no such key instead of an empty
// text. The filters appear once either a filter name or an extension is given.
nlohmann::json open_dialog_options(const FileDialogRequest& request) {
    nlohmann::json options = {{"directory", request.mode == FileDialogRequest::Mode::PickFolder},
                              {"multiple", false}};
    if (!request.title.empty()) options["title"] = request.title;
    const auto labels = dialog_labels(request.mode, request.lang);
    if (!labels.accept.empty()) options["acceptLabel"] = labels.accept;
    if (!labels.cancel.empty()) options["cancelLabel"] = labels.cancel;
    // "All files" lets the user reach a file whose name the filter does not match, which the
    // import then names as unsupported instead of leaving it unseen.
    if (!request.filter_name.empty() || !request.extensions.empty())
        options["filters"] = nlohmann::json::array({{{"name", request.filter_name}, {"extensions", request.extensions}},
                                                    {{"name", labels.all_files}, {"extensions", nlohmann::json::array()}}});
    return options;
}

std::optional<std::string> present_on_main_loop(const FileDialogRequest& request) {
    if (on_main_thread()) {
        // Waiting here would stall the loop that shows the dialog.
        log_error(LOG_TARGET, "a file dialog was requested on the main thread; treating it as cancelled");
        return std::nullopt;
    }
    // A promise cannot be copied, so the posted task and the dialog's callback share one by
    // pointer. The callback must run exactly once: a second set_value throws, and dropping every
    // copy unanswered makes get() throw.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    if (request.mode == FileDialogRequest::Mode::SaveFile) {
        const auto labels = dialog_labels(request.mode, request.lang);
        SaveDialogOptions options{.title = request.title,
                                  .proposed_name = request.proposed_name,
                                  .filter_name = request.filter_name,
                                  .extensions = request.extensions,
                                  .accept_label = labels.accept,
                                  .cancel_label = labels.cancel};
        post_to_main([options = std::move(options), answer] {
            show_save_dialog(options, [answer](std::optional<std::string> path) {
                answer->set_value(std::move(path));
            });
        });
        // Blocks until the callback has answered, with no time limit.
        return chosen.get();
    }
    const auto options = open_dialog_options(request);
    post_to_main([options, answer] {
        show_open_dialog(options, [answer](Result<nlohmann::ordered_json> result) {
            // An error and a result that is not a string both end as none, so the caller cannot
            // tell a failed dialog from a cancelled one.
            if (result && result->is_string()) answer->set_value(result->get<std::string>());
            else answer->set_value(std::nullopt);
        });
    });
    return chosen.get();
}

}  // namespace

void install_file_dialog_presenter() { set_file_dialog_presenter(present_on_main_loop); }

}  // namespace ql::platform::shell
