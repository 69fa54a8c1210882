#pragma once
// A private models folder, the progress events of the global bus and the real dispatcher,
// plus archives and files made at test time.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../dispatch/call_helper.h"
#include "dispatch/dispatcher.h"
#include "dispatch/registry.h"
#include "support/event_capture.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::test {

// One archive entry as Python's tarfile/zipfile write it.
struct ArchiveEntry {
    std::string name;
    std::string kind = "file";  // file, dir, symlink, hardlink, fifo
    std::string data{};         // file content, or the link target
};
// Writes a .tar.bz2, .tar.gz/.tgz or .zip (chosen by the file name) with Python.
void make_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The progress payloads of one model, in order.
    std::vector<nlohmann::json> progress(const std::string& model_id) const;
    std::vector<std::string> stages(const std::string& model_id) const;
    // Waits for "done", "error" or "cancelled" and returns that payload.
    nlohmann::json wait_final(const std::string& model_id, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    nlohmann::json run(const std::string& name, nlohmann::json args = nlohmann::json::object());
    std::string run_error(const std::string& name, nlohmann::json args = nlohmann::json::object());

    TempHome home_;
    std::filesystem::path models_;
    std::shared_ptr<EventCapture> events_ = std::make_shared<EventCapture>();
    std::string sink_label_;
    dispatch::Registry registry_;
    dispatch::AppHandle app_;
    dispatch::Dispatcher dispatcher_{registry_, app_};
};

}  // namespace ql::test
