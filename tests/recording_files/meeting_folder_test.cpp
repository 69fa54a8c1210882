/*
 * Checks how a meeting title becomes a folder name and how the folder is created on disk. The
 * tests cover the cleaning of names, the time-stamped name with its optional millisecond suffix,
 * uniqueness under parallel creation, and errors handed back as values. All folders are made
 * inside temporary directories.
 */
#include "recording_files/meeting_folder.h"

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ql::recording_files {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeFolderName, ReplacesReservedAndControlCharactersThenTrims) {
    struct Case {
        std::string in, out;
    };
    // Replacement comes before trimming: a leading tab turns into "_" and survives, while plain
    // and ideographic spaces at the ends are cut. U+0085 takes two bytes in UTF-8 but yields one
    // underscore. The literal is split after \x7f because the following f would be read as another
    // hex digit.
    const Case cases[] = {
        {"Plan: Q1/Q2 <beta>?", "Plan_ Q1_Q2 _beta__"},
        {"  周会 纪要 \u3000", "周会 纪要"},
        {"\tagenda", "_agenda"},
        {"a\"b*c\\d|e\x7f" "f\u0085g", "a_b_c_d_e_f_g"},
        {"   ", ""},
        {"Rec", "Rec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_folder_name(c.in), c.out);
    }
}

TEST(CreateMeetingFolder, NamesByTimeAndNeverSharesAFolder) {
    ql::test::TempDir dir("ql-meetings");
    // Neither level exists yet, so the call has to create the parents as well.
    const auto base = dir / "recordings" / "nested";
    auto first = create_meeting_folder(base, "Rec", true);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(std::regex_match(first->filename().string(),
                                 std::regex(R"(Rec_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(-\d{3})?)")));
    EXPECT_TRUE(fs::is_directory(*first / ".checkpoints"));

    // Many meetings at once: all distinct, the later ones with a millisecond suffix.
    std::vector<fs::path> made(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([&, i] {
            auto r = create_meeting_folder(base, "Rec", i % 2 == 0);
            if (r) made[i] = *r;
        });
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(made.begin(), made.end());
    distinct.insert(*first);
    // Sixteen parallel folders plus the first one make 17 different paths.
    EXPECT_EQ(distinct.size(), made.size() + 1);
    for (std::size_t i = 0; i < made.size(); ++i) {
        ASSERT_FALSE(made[i].empty());
        EXPECT_EQ(fs::is_directory(made[i] / ".checkpoints"), i % 2 == 0) << made[i];
    }
    bool suffixed = false;
    for (const auto& p : made)
        suffixed |= std::regex_match(p.filename().string(), std::regex(R"(Rec_.*_\d{2}-\d{2}-\d{2}-\d{3})"));
    EXPECT_TRUE(suffixed);
}

TEST(CreateMeetingFolder, FileSystemErrorsAreReturned) {
    ql::test::TempDir dir("ql-meetings");
    // A regular file in the place of a parent directory makes creation fail whatever rights the
    // user has.
    const auto blocker = dir / "file";
    { std::ofstream(blocker) << "x"; }
    auto r = create_meeting_folder(blocker / "sub", "Rec", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("file"), std::string::npos);
}

}  // namespace
}  // namespace ql::recording_files
