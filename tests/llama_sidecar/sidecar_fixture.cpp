/*
 * Runs the llama helper as a scripted child process and reads back what it was asked. SetUp passes
 * the helper its files in the test's folder through environment variables, script() writes the
 * lines it follows, and requests() and model_events() return what reached the helper and the
 * application. The application handle is shared by the whole process, so each test adds its own
 * event sink and TearDown takes it off again. The free functions watch the helper from outside,
 * through its pid file and /proc.
 */
#include "sidecar_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "dispatch/app_handle.h"
#include "llama_sidecar/llama_helper_manager.h"
#include "support/child_process.h"

namespace ql::test {

dispatch::AppHandle& model_loading_app() {
    // The static's initialiser runs once, so init_llama_sidecar is called once per process however
    // many tests ask for the handle.
    static auto* app = [] {
        auto* a = new dispatch::AppHandle();
        llama_sidecar::init_llama_sidecar(*a);
        return a;
    }();
    return *app;
}

void SidecarTest::SetUp() {
    model_loading_app().events().add_sink("sidecar-test", events);
    ::setenv("QL_SCRIPT_HELPER", (dir / "script.txt").c_str(), 1);
    ::setenv("QL_SCRIPT_HELPER_LOG", (dir / "requests.log").c_str(), 1);
    ::setenv("QL_SCRIPT_HELPER_PIDFILE", pid_file().c_str(), 1);
}

void SidecarTest::TearDown() {
    // Stopped while the sink is still attached, so an event sent during the stop can still be
    // captured.
    llama_sidecar::stop_llama_helper();
    model_loading_app().events().remove_sink("sidecar-test");
}

void SidecarTest::script(const std::vector<std::string>& lines) {
    std::ofstream f(dir / "script.txt", std::ios::trunc);
    for (const auto& l : lines) f << l << '\n';
}

std::filesystem::path SidecarTest::script_helper() const { return build_binary("ql_llama_script_helper"); }

std::vector<std::string> SidecarTest::requests() const {
    // With no log written yet the stream fails to open, the loop never runs and the result is
    // empty.
    std::ifstream f(dir / "requests.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

std::vector<std::string> SidecarTest::model_events() const {
    std::vector<std::string> out;
    for (const auto& e : events->events_named("model-loading")) out.push_back(e.payload);
    return out;
}

llama_sidecar::LlamaGenerateRequest sample_request(const std::string& model_path) {
    return {.prompt = "总结\n\"q\"",
            .max_tokens = 64,
            .context_size = 512,
            .model_path = model_path,
            .temperature = 0.3f,
            .top_k = 40,
            .top_p = 0.9f,
            .stop_tokens = {"<|im_end|>"},
            .stream = true};
}

int wait_for_pid(const std::filesystem::path& file) {
    // Generous: a sanitized test program can take many seconds to start on a loaded machine.
    for (int i = 0; i < 6000; ++i) {
        int pid = 0;
        // A missing or still empty file fails the extraction and counts as not there yet, so the
        // loop tries again.
        if (std::ifstream f(file); f >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool process_gone_within(int pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The command name stands in parentheses and may itself hold spaces or ')', so its end is
        // searched from the right. The state letter is two places further on: in "42 (a) b) S 1"
        // that is the S.
        const auto close = text.rfind(')');
        if (!stat || close == std::string::npos || close + 2 >= text.size()) return true;
        const char state = text[close + 2];
        if (state == 'Z' || state == 'X') return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace ql::test
