#include "retranscription/speech_store.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;

std::vector<float> ramp(std::size_t n, float from) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i) * 1e-3f;
    return v;
}

std::size_t files_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Every entry comes back as it went in, in any order, whether the samples went to the file
// or stayed in memory for want of a usable folder; the file goes with the store.
TEST(SpeechStore, EntriesComeBackAsTheyWentIn) {
    test::TempDir dir("ql-speech-store");
    struct Case {
        const char* name;
        std::optional<fs::path> folder;
        bool in_file;
    };
    const Case cases[] = {
        {"in a temporary file", dir.path(), true},
        {"no folder: in memory", std::nullopt, false},
        {"a folder that is not there: in memory", dir.path() / "gone", false},
    };
    const std::vector<std::vector<float>> entries = {ramp(16'000, 0.1f), {}, ramp(1, -0.5f), ramp(240'000, -0.2f)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SpeechStore store(c.folder);
            for (const auto& e : entries) store.add(e);
            ASSERT_EQ(store.size(), entries.size());
            EXPECT_EQ(files_in(dir.path()), c.in_file ? 1u : 0u);
            for (std::size_t i : {3u, 0u, 2u, 1u, 3u}) {
                EXPECT_EQ(store.samples(i), entries[i].size());
                const auto got = store.read(i);
                EXPECT_EQ(std::vector<float>(got.begin(), got.end()), entries[i]);
            }
            EXPECT_FALSE(store.read_failed());
        }
        EXPECT_EQ(files_in(dir.path()), 0u);
    }
}

}  // namespace
}  // namespace ql::retranscription
