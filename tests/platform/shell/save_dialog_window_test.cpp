// The speech page's Download through the shell's real save dialog, driven with the keyboard.

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "shared/remote_switch.h"
#include "platform/shell/file_dialog_presenter.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/pages_window_support.h"
#include "support/http_test_server.h"
#include "shared/remote_service.h"

// Full stacks through GLib, so the suppression of its first quark table (left behind once the
// file chooser's many types grow the table) can match. Slow for every allocation: this test
// has its own program so the other window tests keep their pace.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace ql::test {
namespace {

// The speech page's Download goes through the shell's save dialog, driven with the keyboard.
// The dialog opens in the user's downloads folder, here an empty folder of the test's own, so
// the file chooser's name completion has nothing to offer while a name is typed: its pop-up
// would take the Return key meant for the dialog.
TEST(AuxPagesInWindows, SpeechAudioIsSavedThroughTheSaveDialog) {
    TempDir downloads{"ql-save-target"};
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config_home, nullptr);
    const auto user_dirs = std::filesystem::path(config_home) / "user-dirs.dirs";
    std::filesystem::create_directories(user_dirs.parent_path());
    std::ofstream(user_dirs) << "XDG_DOWNLOAD_DIR=\"" << downloads.path().string() << "\"\n";
    g_reload_user_special_dirs_cache();

    // The remote service: its model list and the speech it synthesises.
    HttpTestServer service;
    const auto spoken = wav_bytes(7);
    service.reply("GET", "/v1/models", {.body = R"({"data":[{"id":"mimo-v2.5-tts","kind":"tts","display_name":"MiMo TTS"}]})"});
    service.reply("POST", "/v1/audio/speech", {.body = spoken, .content_type = "audio/wav"});
    shared::set_remote_endpoint(service.url() + "/");
    shared::remote_enabled_flag().store(true);

    PagesShell pages;
    pages.run([&](Shell& shell) {
        platform::shell::install_file_dialog_presenter();
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && main->x11_id() != 0; }, 60s));
        const auto wav_files = [&] {
            std::set<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(downloads.path()))
                if (e.path().extension() == ".wav") names.insert(e.path().filename().string());
            return names;
        };
        // Waits for the dialog, gives it the keyboard and presses the keys.
        const auto in_dialog = [&](const std::set<std::string>& known, std::vector<std::string> keys) {
            const auto dialog = new_window(known);
            if (!dialog.empty()) press(dialog, std::move(keys));
            return dialog;
        };

        // Generate on the speech page, then Download with the proposed name.
        ASSERT_TRUE(eval(*main, "location.assign('/tts/'); return 0;"));
        ASSERT_TRUE(wait_until([&] {
            return eval(*main, "return location.pathname === '/tts/' && !!document.querySelector('textarea');").value_or("") == "true";
        }, 60s));
        ASSERT_EQ(eval(*main, "const ta = document.querySelector('textarea');"
                              "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, 'Hello');"
                              "ta.dispatchEvent(new Event('input', {bubbles: true}));"
                              "return 0;").value_or(""), "0");
        // The Generate button closes the row under the text.
        ASSERT_TRUE(wait_until([&] {
            return eval(*main, "const b = document.querySelector('textarea').nextElementSibling.lastElementChild;"
                               "if (b.disabled) return false; b.click(); return true;").value_or("") == "true";
        }));
        ASSERT_TRUE(wait_until([&] { return eval(*main, "return !!document.querySelector('[data-testid=clip-player] button');").value_or("") == "true"; }, 30s));
        auto known = visible_windows();
        ASSERT_EQ(eval(*main, "document.querySelector('[data-testid=clip-player] button').click(); return 0;").value_or(""), "0");
        ASSERT_FALSE(in_dialog(known, {"key", "Return"}).empty()) << "no save dialog appeared";
        std::set<std::string> saved_names;
        ASSERT_TRUE(wait_until([&] { return (saved_names = wav_files()).size() == 1; }, 30s));
        const auto page_file = downloads.path() / *saved_names.begin();
        EXPECT_TRUE(page_file.filename().string().starts_with("zel_tts_")) << page_file;
        EXPECT_TRUE(wait_until([&] { return read_file(page_file) == spoken; }));

        // Saves through the page's bridge; the answer is read once the dialog is done.
        const auto start_save = [&](const std::string& bytes, const std::string& name) {
            return eval(*main, "window.__saved = window.__QL_INTERNALS__.invoke('save_tts_audio', "
                               "{audioBase64: '" + base64(bytes) + "', suggestedName: '" + name + "', "
                               "mime: 'audio/wav'}).then((p) => ({path: p}), (e) => ({error: String(e)}));"
                               "return 0;").has_value();
        };
        const auto saved = [&] {
            return nlohmann::json::parse(eval(*main, "return await window.__saved;", 60s).value_or("{}"));
        };
        const auto chosen = downloads.path() / "chosen.wav";

        // A typed name in place of the proposed one.
        known = visible_windows();
        ASSERT_TRUE(start_save(wav_bytes(2), "speech-test"));
        const auto named = in_dialog(known, {"key", "ctrl+a", "type", "chosen.wav"});
        ASSERT_FALSE(named.empty()) << "no save dialog appeared";
        // The dialog belongs to the main window and says what it is for.
        char main_id[32];
        std::snprintf(main_id, sizeof main_id, "0x%lx", static_cast<unsigned long>(main->x11_id()));
        EXPECT_EQ(run_child({"/usr/bin/xprop", "-id", named, "WM_TRANSIENT_FOR"}).out,
                  std::string("WM_TRANSIENT_FOR(WINDOW): window id # ") + main_id + "\n");
        EXPECT_EQ(run_child({"/usr/bin/xprop", "-id", named, "_NET_WM_NAME"}).out, "_NET_WM_NAME(UTF8_STRING) = \"保存音频\"\n");
        press(named, {"key", "Return"});
        auto answer = saved();
        EXPECT_EQ(answer.value("path", nlohmann::json()), nlohmann::json(chosen.string())) << answer.dump();
        EXPECT_EQ(read_file(chosen), wav_bytes(2));

        // The same name again: replacing the file is confirmed first.
        known = visible_windows();
        ASSERT_TRUE(start_save(wav_bytes(3), "chosen"));
        const auto dialog = in_dialog(known, {"key", "Return"});
        ASSERT_FALSE(dialog.empty()) << "no save dialog appeared";
        known.insert(dialog);
        ASSERT_FALSE(in_dialog(known, {"key", "Return"}).empty()) << "replacing the file was not confirmed";
        answer = saved();
        EXPECT_EQ(answer.value("path", nlohmann::json()), nlohmann::json(chosen.string())) << answer.dump();
        EXPECT_EQ(read_file(chosen), wav_bytes(3));

        // Cancelled: null, and nothing is written.
        known = visible_windows();
        ASSERT_TRUE(start_save(wav_bytes(4), "chosen"));
        ASSERT_FALSE(in_dialog(known, {"key", "Escape"}).empty()) << "no save dialog appeared";
        answer = saved();
        EXPECT_TRUE(answer.contains("path") && answer["path"].is_null()) << answer.dump();
        EXPECT_EQ(read_file(chosen), wav_bytes(3));
        EXPECT_EQ(wav_files().size(), 2u);
    });
    platform::shell::set_file_dialog_presenter(nullptr);
    shared::remote_enabled_flag().store(false);
    shared::set_remote_endpoint("");
    std::filesystem::remove(user_dirs);
    g_reload_user_special_dirs_cache();
}

}  // namespace
}  // namespace ql::test
