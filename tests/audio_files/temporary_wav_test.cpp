#include "audio_files/temporary_wav.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;

// Files a killed decode left behind go at the next start; this run's own files and anything
// else in the folder stay.
TEST(TemporaryWav, LeftoversOfAKilledRunAreRemoved) {
    test::TempDir dir("ql-tmp-wav");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path left = dir / (std::string(TEMP_WAV_PREFIX) + "Ab12Cd" + TEMP_WAV_SUFFIX);
    const fs::path other = dir / "notes.wav";
    std::ofstream(left) << "RIFF";
    std::ofstream(other) << "RIFF";
    fs::last_write_time(left, old_time);
    fs::last_write_time(other, old_time);
    const auto started = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    auto current = TemporaryWav::create(dir.path());
    ASSERT_TRUE(current.has_value()) << current.error().message;

    remove_leftover_temporary_wavs(dir.path(), started);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(current->path())) << "a file of this run is still in use";
}

}  // namespace
}  // namespace ql::audio_files
