#pragma once
// The shell's file dialogs behind the application's blocking dialog calls.

namespace ql::platform::shell {

// Installs the presenter: open-file and folder requests show the shell's open dialog, save
// requests its save dialog, on the main thread while the calling thread waits. Call once the
// shell runs its main loop.
void install_file_dialog_presenter();

}  // namespace ql::platform::shell
