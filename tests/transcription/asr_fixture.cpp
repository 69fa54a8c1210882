/*
 * Puts a test on the fake speech runtime and listens to the events that loading reports. Setup
 * switches the runtime and resets it before adding the sink; teardown removes the sink by the same
 * name, since the handle outlives the test.
 */
#include "asr_fixture.h"

#include <cstdlib>
#include <fstream>

#include "llama_sidecar/llama_helper_manager.h"

namespace ql::test {

std::filesystem::path build_lib_dir() {
    const char* dir = std::getenv("QL_BUILD_DIR");
    return dir ? std::filesystem::path(dir) / "lib" : std::filesystem::path("lib");
}

void write_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    std::filesystem::create_directories(dir);
    for (const auto& name : names) std::ofstream(dir / name) << "placeholder";
}

void make_sense_voice_dir(const std::filesystem::path& dir) { write_files(dir, {"model.onnx", "tokens.txt"}); }

void make_transducer_dir(const std::filesystem::path& dir) {
    write_files(dir, {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"});
}

dispatch::AppHandle& test_app() {
    // Created on first use and never deleted, so no destructor runs at process exit.
    static auto* app = [] {
        auto* a = new dispatch::AppHandle();
        llama_sidecar::init_llama_sidecar(*a);
        return a;
    }();
    return *app;
}

void AsrTest::SetUp() {
    fake_sherpa::use_fake_runtime();
    fake_sherpa::reset();
    test_app().events().add_sink("asr-test", events_);
}

void AsrTest::TearDown() { test_app().events().remove_sink("asr-test"); }

}  // namespace ql::test
