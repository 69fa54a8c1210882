#include "runtime/store_registry.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform_base/fs/atomic_file.h"
#include "support/temp_home.h"

namespace ql::runtime {
namespace {

using json::ordered_json;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StoreFile, RoundTripThroughTheRegistry) {
    test::TempDir dir;
    {
        StoreRegistry reg(dir / "app");
        auto store = reg.open("subtitle_overlay.json");
        ASSERT_TRUE(store.has_value()) << store.error().message;
        EXPECT_EQ((*store)->size(), 0u);  // missing file: empty store
        (*store)->set("state", ordered_json{{"visible", true}, {"x", 10}, {"y", -4}});
        (*store)->set("scale", json::f32_short(1.1f));
        (*store)->set("gone", "soon");
        EXPECT_TRUE((*store)->remove("gone"));
        EXPECT_FALSE((*store)->remove("gone"));
        ASSERT_TRUE((*store)->save().has_value());

        auto again = reg.open("subtitle_overlay.json");
        EXPECT_EQ(again->get(), store->get());  // one shared store per name
    }
    EXPECT_EQ(read_all(dir / "app/subtitle_overlay.json"),
              "{\n"
              "  \"state\": {\n"
              "    \"visible\": true,\n"
              "    \"x\": 10,\n"
              "    \"y\": -4\n"
              "  },\n"
              "  \"scale\": 1.1\n"
              "}");
    EXPECT_FALSE(std::filesystem::exists(dir / "app/.subtitle_overlay.json.tmp"));

    StoreRegistry fresh(dir / "app");
    auto store = fresh.open("subtitle_overlay.json");
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ((*store)->keys(), (std::vector<std::string>{"state", "scale"}));
    EXPECT_EQ((*store)->get("state")->dump(), R"({"visible":true,"x":10,"y":-4})");
    EXPECT_FALSE((*store)->get("missing").has_value());
}

TEST(StoreFile, UnreadableFilesAndBadNames) {
    test::TempDir dir;
    std::ofstream(dir / "broken.json") << "{\"a\": ";
    std::ofstream(dir / "list.json") << "[1, 2]";
    std::filesystem::create_directory(dir / "folder.json");
    // Files that are not what they claim: read like corrupt ones, and none may block or
    // read forever.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    std::ofstream(dir / "deep.json") << "{\"a\":" << std::string(200'000, '[') << std::string(200'000, ']') << "}";
    StoreRegistry reg(dir.path());
    struct Case { const char* name; ErrorKind kind; };
    const Case cases[] = {
        {"broken.json", ErrorKind::InvalidInput},
        {"list.json", ErrorKind::InvalidInput},
        {"folder.json", ErrorKind::InvalidInput},
        {"fifo.json", ErrorKind::InvalidInput},
        {"zero.json", ErrorKind::InvalidInput},
        {"deep.json", ErrorKind::InvalidInput},
        {"../settings.json", ErrorKind::InvalidInput},
        {"a/../../settings.json", ErrorKind::InvalidInput},
        {"/etc/settings.json", ErrorKind::InvalidInput},
        {"", ErrorKind::InvalidInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = reg.open(c.name);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    }
    // The broken file is left as it was.
    EXPECT_EQ(read_all(dir / "broken.json"), "{\"a\": ");

    // A regular file where the folder should be: opening fails, and so does saving a
    // store whose folder was replaced by a file after it was opened.
    std::ofstream(dir / "blocked") << "x";
    StoreRegistry blocked(dir / "blocked");
    auto opened = blocked.open("settings.json");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, ErrorKind::Io);

    StoreRegistry later(dir / "later");
    auto store = later.open("settings.json");
    ASSERT_TRUE(store.has_value());
    std::ofstream(dir / "later") << "x";
    (*store)->set("remote.enabled", true);
    auto saved = (*store)->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().message.find("later"), std::string::npos) << saved.error().message;
}

TEST(StoreFile, ConcurrentWritersNeverCorruptTheFile) {
    test::TempDir dir;
    StoreRegistry reg(dir.path());
    auto store = *reg.open("settings.json");
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                store->set("k" + std::to_string(t), i);
                ASSERT_TRUE(store->save().has_value());
            }
        });
    }
    writers.clear();
    auto reread = StoreFile::open(dir / "settings.json");
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ((*reread)->entries(), store->entries());
}

// A child process rewrites a large store as fast as it can and is killed at a random
// moment: the file must then hold one complete version, never a mix or a cut.
TEST(StoreFile, AWriterKilledMidWriteLeavesTheOldOrTheNewFile) {
    test::TempDir dir;
    const auto path = dir / "settings.json";
    const std::size_t big = 2 * 1024 * 1024;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                ordered_json j;
                j["round"] = i;
                j["blob"] = std::string(big, static_cast<char>('a' + i % 26));
                if (!platform_base::fs::write_file_atomic(path, json::dump(j, 2))) _exit(3);
            }
        }
        // Let it write a few versions, then kill it somewhere inside a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 17 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";

        if (!std::filesystem::exists(path)) continue;  // killed before the first rename
        auto store = StoreFile::open(path);
        ASSERT_TRUE(store.has_value()) << store.error().message;
        auto blob = (*store)->get("blob");
        ASSERT_TRUE(blob.has_value());
        const std::string s = blob->get<std::string>();
        ASSERT_EQ(s.size(), big);
        EXPECT_EQ(s.find_first_not_of(s[0]), std::string::npos);
    }
}

}  // namespace
}  // namespace ql::runtime
