/*
 * Turns a recording state into the rows of the tray menu and into a name for log lines. Small
 * helpers make the rows, and the menu builder puts those of the given state in front of a tail
 * shared by all states. No state is kept here, so a menu depends only on the value passed in.
 */
#include "tray/tray_state.h"

namespace ql::tray {
namespace {

using platform::tray::Menu;
using platform::tray::MenuRow;

MenuRow item(const char* id, const char* label) { return MenuRow{.id = id, .label = label}; }
// Has no id and is disabled, so the row only shows text.
MenuRow status(const char* label) { return MenuRow{.label = label, .enabled = false}; }
MenuRow separator() { return MenuRow{.enabled = false, .separator = true}; }

const char* const START = "Start Recording";
const char* const PAUSE = "\u23F8 Pause Recording";
const char* const RESUME = "\u25B6 Resume Recording";
const char* const STOP = "\u23F9 Stop Recording";

}  // namespace

std::string_view state_name(TrayRecordingState state) {
    switch (state) {
        case TrayRecordingState::Stopped: return "Stopped";
        case TrayRecordingState::Starting: return "Starting";
        case TrayRecordingState::Recording: return "Recording";
        case TrayRecordingState::Pausing: return "Pausing";
        case TrayRecordingState::Paused: return "Paused";
        case TrayRecordingState::Resuming: return "Resuming";
        case TrayRecordingState::Stopping: return "Stopping";
    }
    // Reached only by a value outside the enumerators, which then reads as stopped.
    return "Stopped";
}

Menu build_tray_menu(TrayRecordingState state) {
    Menu menu;
    // Stop stays on offer while pausing or resuming, but not while starting or stopping.
    switch (state) {
        case TrayRecordingState::Stopped: menu = {item("toggle_recording", START)}; break;
        case TrayRecordingState::Starting: menu = {status("\U0001F504 Starting Recording...")}; break;
        case TrayRecordingState::Recording: menu = {item("pause_recording", PAUSE), item("stop_recording", STOP)}; break;
        case TrayRecordingState::Pausing: menu = {status("\u23F8 Pausing..."), item("stop_recording", STOP)}; break;
        case TrayRecordingState::Paused: menu = {item("resume_recording", RESUME), item("stop_recording", STOP)}; break;
        case TrayRecordingState::Resuming: menu = {status("\u25B6 Resuming..."), item("stop_recording", STOP)}; break;
        case TrayRecordingState::Stopping: menu = {status("\u23F9 Stopping...")}; break;
    }
    // The tail adds six rows, so Recording gives 2 + 6 = 8 and Stopped 1 + 6 = 7.
    menu.push_back(separator());
    menu.push_back(item("open_window", "Open Main Window"));
    menu.push_back(item("settings", "Settings"));
    menu.push_back(item("check_updates", "Check for Updates"));
    menu.push_back(separator());
    menu.push_back(item("quit", "Quit"));
    return menu;
}

}  // namespace ql::tray
