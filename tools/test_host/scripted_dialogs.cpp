/*
 * Answers dialogs from queues filled in advance instead of asking a user. The queue methods parse
 * JSON text and append it, and the two hooks set up by install take answers from the front. The
 * queues live at file scope, so all ScriptedDialogs objects share them, and one mutex guards them
 * because filling and taking may happen on different threads.
 */
#include "scripted_dialogs.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/shell/file_dialogs.h"
#include "shared/picked_files.h"

namespace ql::test_host {
namespace {

std::mutex mutex;
std::deque<nlohmann::ordered_json> open_answers;
std::deque<nlohmann::json> picker_answers;
std::deque<nlohmann::json> save_answers;

nlohmann::ordered_json take_open_answer() {
    std::lock_guard lock(mutex);
    if (open_answers.empty()) return nullptr;
    auto answer = std::move(open_answers.front());
    open_answers.pop_front();
    return answer;
}

// A save request looks at the save answers first and falls through to the picker answers when
// there are none; a picker answer is then returned as the whole path, without the proposed name.
std::optional<std::string> take_picker_answer(const platform::shell::FileDialogRequest& request) {
    std::lock_guard lock(mutex);
    if (request.mode == platform::shell::FileDialogRequest::Mode::SaveFile && !save_answers.empty()) {
        auto folder = std::move(save_answers.front());
        save_answers.pop_front();
        // A null answer has already been removed here, so it cancels exactly one dialog.
        if (!folder.is_string()) return std::nullopt;
        // Folder "/tmp/out" with the proposed name "a.wav" gives "/tmp/out/a.wav".
        return (std::filesystem::path(folder.get<std::string>()) / request.proposed_name).string();
    }
    if (picker_answers.empty()) return std::nullopt;
    auto answer = std::move(picker_answers.front());
    picker_answers.pop_front();
    if (!answer.is_string()) return std::nullopt;
    return answer.get<std::string>();
}

}  // namespace

void ScriptedDialogs::install(ipc::Router& router) {
    router.register_shell_command("plugin:dialog|open", [](const ipc::CallContext&, std::string, nlohmann::json,
                                                            ipc::Reply reply) {
        // The lock is released when this returns, so the reply runs without holding it.
        auto answer = take_open_answer();
        // As the shell does: chosen paths may be read back by commands that refuse others.
        if (answer.is_string()) shared::remember_picked_path(answer.get<std::string>());
        if (answer.is_array())
            for (const auto& p : answer)
                if (p.is_string()) shared::remember_picked_path(p.get<std::string>());
        reply(std::move(answer));
    });
    platform::shell::set_file_dialog_presenter(take_picker_answer);
}

void ScriptedDialogs::queue_open_answer(const std::string& answer_json) {
    // With exceptions off, malformed text yields a discarded value, which is queued as null below:
    // it still takes its turn and acts as a cancelled dialog.
    auto answer = nlohmann::ordered_json::parse(answer_json, nullptr, false);
    std::lock_guard lock(mutex);
    open_answers.push_back(answer.is_discarded() ? nlohmann::ordered_json(nullptr) : std::move(answer));
}

void ScriptedDialogs::queue_picker_answer(const std::string& answer_json) {
    auto answer = nlohmann::json::parse(answer_json, nullptr, false);
    std::lock_guard lock(mutex);
    picker_answers.push_back(answer.is_discarded() ? nlohmann::json(nullptr) : std::move(answer));
}

void ScriptedDialogs::queue_save_answer(const std::string& answer_json) {
    auto answer = nlohmann::json::parse(answer_json, nullptr, false);
    std::lock_guard lock(mutex);
    save_answers.push_back(answer.is_discarded() ? nlohmann::json(nullptr) : std::move(answer));
}

}  // namespace ql::test_host
