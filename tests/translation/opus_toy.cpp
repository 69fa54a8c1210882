/*
 * Runs the toy script as a child process, either to write a model folder or to print a character
 * map, and routes `model-loading` events into a capture while a `ModelEventsCapture` lives.
 */
#include "opus_toy.h"

#include <gtest/gtest.h>

#include "llama_sidecar/sidecar_fixture.h"
#include "support/child_process.h"

namespace ql::test {

void make_toy_opus(const std::filesystem::path& dir, const nlohmann::json& spec) {
    std::filesystem::create_directories(dir);
    const auto r = run_child({"/usr/bin/python3", QL_TOY_OPUS_SCRIPT, dir.string(), spec.dump()});
    // Returns from this helper only; the calling test goes on.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::string spm_charsmap_base64(const std::filesystem::path& model_file) {
    const auto r = run_child({"/usr/bin/python3", QL_TOY_OPUS_SCRIPT, "charsmap", model_file.string()});
    // `ASSERT_EQ` is not possible in a function that returns a value.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The destructor must use the same sink name.
ModelEventsCapture::ModelEventsCapture() { model_loading_app().events().add_sink("opus-test", events); }
ModelEventsCapture::~ModelEventsCapture() { model_loading_app().events().remove_sink("opus-test"); }

std::vector<std::string> ModelEventsCapture::payloads() const {
    std::vector<std::string> out;
    for (const auto& e : events->events_named("model-loading")) out.push_back(e.payload);
    return out;
}

}  // namespace ql::test
