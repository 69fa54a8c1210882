#pragma once
// The subtitle overlay window "subtitle-overlay": created on first show, then only shown and
// hidden; its visibility and logical position are kept in subtitle_overlay.json.

#include <optional>

#include "dispatch/registry.h"
#include "common/result.h"
#include "subtitle/overlay_geometry.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::subtitle {

inline constexpr const char* OVERLAY_LABEL = "subtitle-overlay";
inline constexpr const char* OVERLAY_STORE = "subtitle_overlay.json";

struct SubtitleOverlayState {
    bool visible = false;
    double x = 0;
    double y = 0;
};

SubtitleOverlayState load_subtitle_overlay_state(dispatch::AppHandle& app);
void save_subtitle_overlay_state(dispatch::AppHandle& app, const SubtitleOverlayState& state);

// Show, hide and toggle run one at a time, so the stored flag and the window agree.
Result<void> show_subtitle_overlay(dispatch::AppHandle& app);
Result<void> hide_subtitle_overlay(dispatch::AppHandle& app);
Result<bool> toggle_subtitle_overlay(dispatch::AppHandle& app);
Result<double> set_subtitle_overlay_height(dispatch::AppHandle& app, double height);

// Shows the overlay again when its saved state says it was visible. Runs as a start-up task.
void restore_subtitle_overlay(dispatch::AppHandle& app);

void register_subtitle_overlay_commands(dispatch::Registry& registry);

}  // namespace ql::subtitle
