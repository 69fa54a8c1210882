#pragma once
// Shared set-up of the recognition tests: the fake runtime behind the real loader, a
// private HOME, model folders with placeholder files, and event capture on the handle that
// model loading reports through.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "fake_sherpa_control.h"
#include "support/event_capture.h"
#include "support/temp_home.h"

namespace ql::test {

// The build's lib folder (real runtime libraries).
std::filesystem::path build_lib_dir();

// Files with placeholder bytes (the fake runtime never reads them).
void write_files(const std::filesystem::path& dir, const std::vector<std::string>& names);
void make_sense_voice_dir(const std::filesystem::path& dir);
void make_transducer_dir(const std::filesystem::path& dir);

// The process's one application handle, handed to the model-loading emitter once.
dispatch::AppHandle& test_app();

class AsrTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempHome home_;
    std::shared_ptr<EventCapture> events_ = std::make_shared<EventCapture>();
};

}  // namespace ql::test
