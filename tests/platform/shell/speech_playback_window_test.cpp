// The speech page in the program's own web view: the speech it has just made plays at once,
// without a click on the player, and the player knows the clip's length.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shared/remote_service.h"
#include "shared/remote_switch.h"
#include "platform/shell/pages_window_support.h"
#include "support/http_test_server.h"

namespace ql::test {
namespace {

// Two seconds of a quiet 16-bit mono tone at 16 kHz: long enough to be caught playing.
std::string two_second_wav() {
    std::vector<std::int16_t> samples(32000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 40) < 20 ? 800 : -800;
    return wav_text(1, 16, 1, 16000, raw_bytes(samples));
}

TEST(SpeechPageInWindow, GeneratedSpeechPlaysWithItsLength) {
    HttpTestServer service;
    service.reply("GET", "/v1/models", {.body = R"({"data":[{"id":"mimo-v2.5-tts","kind":"tts","display_name":"MiMo TTS"}]})"});
    service.reply("POST", "/v1/audio/speech", {.body = two_second_wav(), .content_type = "audio/wav"});
    shared::set_remote_endpoint(service.url() + "/");
    shared::remote_enabled_flag().store(true);

    PagesShell pages;
    pages.run([&](Shell& shell) {
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && main->x11_id() != 0; }, 60s));
        ASSERT_TRUE(eval(*main, "location.assign('/tts/'); return 0;"));
        ASSERT_TRUE(wait_until([&] {
            return eval(*main, "return location.pathname === '/tts/' && !!document.querySelector('textarea');").value_or("") == "true";
        }, 60s));
        // What the page tells the user, and every moment the player started playing.
        ASSERT_TRUE(eval(*main, "window.__toasts = []; window.__playing = 0;"
                                "new MutationObserver(() => { for (const t of document.querySelectorAll('[data-sonner-toast]'))"
                                "  if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent); })"
                                ".observe(document.body, {subtree: true, childList: true, characterData: true});"
                                "document.addEventListener('playing', () => ++window.__playing, true);"
                                "const ta = document.querySelector('textarea');"
                                "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, 'Hello');"
                                "ta.dispatchEvent(new Event('input', {bubbles: true}));"
                                "return 0;"));
        // The Generate button closes the row under the text; the click is the script's, not the
        // user's, as the answer of a slow service would be long after the user's click.
        ASSERT_TRUE(wait_until([&] {
            return eval(*main, "const b = document.querySelector('textarea').nextElementSibling.lastElementChild;"
                               "if (b.disabled) return false; b.click(); return true;").value_or("") == "true";
        }));
        ASSERT_TRUE(wait_until([&] { return eval(*main, "return !!document.querySelector('[data-testid=clip-player] audio');").value_or("") == "true"; }, 30s));

        EXPECT_TRUE(wait_until([&] { return eval(*main, "return window.__playing > 0;").value_or("") == "true"; }, 30s))
            << "the clip never started playing";
        const auto state = nlohmann::json::parse(
            eval(*main, "const a = document.querySelector('[data-testid=clip-player] audio');"
                        "return {duration: Number.isFinite(a.duration) ? a.duration : null, blocked: a.paused && a.currentTime === 0,"
                        "        shown: document.querySelector('[data-testid=clip-duration]')?.textContent ?? null,"
                        "        toasts: window.__toasts};").value_or("{}"));
        ASSERT_TRUE(state.contains("duration")) << state.dump();
        ASSERT_TRUE(state["duration"].is_number()) << state.dump();
        EXPECT_NEAR(state["duration"].get<double>(), 2.0, 0.05);
        EXPECT_EQ(state["blocked"], false);
        EXPECT_EQ(state["shown"], "0:02");
        for (const auto& toast : state["toasts"])
            EXPECT_EQ(toast.get<std::string>().find("blocked"), std::string::npos) << toast;
    });
    shared::remote_enabled_flag().store(false);
    shared::set_remote_endpoint("");
}

}  // namespace
}  // namespace ql::test
