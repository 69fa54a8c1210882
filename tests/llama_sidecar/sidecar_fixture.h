#pragma once
// The helper-process tests' common ground: the one application handle the model-loading
// events go out through, a scripted helper (tools/llama_script_helper) with its script and
// request log in a private folder, and event capture.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "llama_sidecar/llama_sidecar.h"
#include "support/event_capture.h"
#include "support/temp_home.h"

namespace ql::test {

// The process's one application handle with the helper's manager set up: `model-loading`
// events go out through it. Lives until the process ends.
dispatch::AppHandle& model_loading_app();

class SidecarTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<EventCapture> events = std::make_shared<EventCapture>();

    void SetUp() override;
    void TearDown() override;

    // The script the next helper process follows.
    void script(const std::vector<std::string>& lines);
    std::filesystem::path script_helper() const;
    // The request lines the scripted helpers received, in order.
    std::vector<std::string> requests() const;
    // `model-loading` payloads as delivered, in order.
    std::vector<std::string> model_events() const;
    std::filesystem::path pid_file() const { return dir / "helper.pid"; }
};

// A request with every field set to something visible.
llama_sidecar::LlamaGenerateRequest sample_request(const std::string& model_path = "/models/m.gguf");

// The pid the scripted helper wrote, once the file is there (waits up to 60 s); 0 when not.
int wait_for_pid(const std::filesystem::path& file);
// True once the process is gone (no such process, or a zombie), waiting up to `limit`.
bool process_gone_within(int pid, std::chrono::milliseconds limit);

}  // namespace ql::test
