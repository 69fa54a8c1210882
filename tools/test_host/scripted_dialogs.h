#pragma once
// Scripted answers for the two dialogs a test page can open: the shell's open dialog
// ("plugin:dialog|open") and the file-dialog presenter the commands use. Each answer is used
// once, in the order given; with none queued a dialog answers as if cancelled.

#include <string>

#include "ipc/router.h"

namespace ql::test_host {

class ScriptedDialogs {
public:
    // Registers "plugin:dialog|open" on `router` and installs the commands' presenter.
    void install(ipc::Router& router);
    // `answer_json`: the open dialog's answer (null, a path, or a list of paths).
    void queue_open_answer(const std::string& answer_json);
    // `answer_json`: the presenter's answer (null or a path).
    void queue_picker_answer(const std::string& answer_json);
    // `answer_json`: a save dialog's answer, null or a folder; the dialog's proposed name is
    // kept, so a test sees the name and extension the command chose. Save dialogs take these
    // before the picker answers.
    void queue_save_answer(const std::string& answer_json);
};

}  // namespace ql::test_host
