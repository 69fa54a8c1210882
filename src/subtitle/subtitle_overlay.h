#pragma once
// The subtitle overlay window "subtitle-overlay".

namespace ql::dispatch { class AppHandle; }

namespace ql::subtitle {

// Shows the overlay again when its saved state says it was visible. Runs as a start-up task.
void restore_subtitle_overlay(dispatch::AppHandle& app);

}  // namespace ql::subtitle
