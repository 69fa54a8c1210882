/*
 * Checks the log folder helpers, the system-information text and the line layouts of the file
 * logger by calling them directly. The folder tests work on real files in a temporary directory
 * and set the modification times by hand, so the order of age is known. The system-information
 * test fills in made-up CPU register bits, memory and host name, so those values do not depend on
 * the machine that runs it.
 */
#include "app/file_logger.h"
#include "app/log_files.h"
#include "app/system_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

namespace ql::app {
namespace {
namespace fs = std::filesystem;

// The name comes from the steady clock, so directories made one after another differ. The
// destructor removes the whole tree, which gives each round of a loop an empty folder.
struct TempDir {
    fs::path path = fs::temp_directory_path() /
                    ("ql-logs-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

void touch(const fs::path& p, int age_seconds) {
    std::ofstream(p) << "x";
    // The temporary stream above is closed at the end of its own statement. Setting the time
    // before that would let the write replace it with the present.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

TEST(LogFiles, PruneKeepsThirtyNewestByExtensionOnly) {
    struct Case { int logs; int expected_left; };
    // One case above the limit of thirty, one exactly at it and one below, where nothing may be
    // removed.
    for (const Case c : {Case{35, 30}, Case{30, 30}, Case{3, 3}}) {
        SCOPED_TRACE(c.logs);
        TempDir dir;
        for (int i = 0; i < c.logs; ++i) {
            // Mixed names and letter cases: crash files and ".LOG" count too.
            std::string name = (i % 7 == 0 ? "crash_" : "app_") + std::to_string(i) + (i % 5 == 0 ? ".LOG" : ".log");
            touch(dir.path / name, 1000 - i);  // higher i = newer
        }
        // Both are older than every log (5000 seconds against at most 1000), so only their
        // extension can save them. The extension of x.log.gz is .gz.
        touch(dir.path / "notes.txt", 5000);
        touch(dir.path / "x.log.gz", 5000);
        prune_old_logs(dir.path);
        EXPECT_EQ(list_log_files(dir.path).size(), static_cast<size_t>(c.expected_left));
        EXPECT_TRUE(fs::exists(dir.path / "notes.txt"));
        EXPECT_TRUE(fs::exists(dir.path / "x.log.gz"));
        if (c.logs == 35) {
            // 35 files less the 30 kept leaves five to remove, and these are the oldest:
            // crash_0.LOG and app_1.log to app_4.log. The name rule must match the one that
            // created them.
            for (int i = 0; i < 5; ++i) {
                std::string name = (i % 7 == 0 ? "crash_" : "app_") + std::to_string(i) + (i % 5 == 0 ? ".LOG" : ".log");
                EXPECT_FALSE(fs::exists(dir.path / name)) << name;
            }
            // The oldest of the thirty kept, which pins the boundary from the other side.
            EXPECT_TRUE(fs::exists(dir.path / "app_5.LOG"));
        }
    }
}

TEST(LogFiles, ChooseLogDirSkipsBlockedCandidates) {
    TempDir dir;
    const fs::path blocked = dir.path / "a";
    fs::create_directories(blocked);
    // A file of that name stops the folder from being created even for root, whom permission bits
    // would not hold back.
    std::ofstream(blocked / "logs") << "a regular file where the folder should be";
    const fs::path good = dir.path / "b";
    auto chosen = choose_log_dir({blocked, good});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, good / "logs");
    // The file used to try out writing must not stay in the chosen folder.
    EXPECT_FALSE(fs::exists(good / "logs" / LOG_PROBE_FILE));
    EXPECT_FALSE(choose_log_dir({blocked}).has_value());
}

TEST(SystemInfo, FeaturesAndKeys) {
    SystemInfoInput in;
    in.cpu.vendor = "GenuineIntel";
    in.cpu.brand = "Test CPU";
    in.cpu.max_standard_leaf = 6;                     // leaf 7 unavailable: its bits are ignored
    in.cpu.leaf1_ecx = (1u << 20) | (1u << 28) | (1u << 12);
    in.cpu.leaf7_ebx = 0xffffffffu;
    in.cores = 4;
    in.mhz = 2400;
    // 16 GiB plus 512 MiB gives 16.5, printed as the string "16.50": binary units and two
    // decimals.
    in.total_memory_bytes = 16ull * 1024 * 1024 * 1024 + 512ull * 1024 * 1024;
    in.hostname = "box";
    EXPECT_EQ(format_system_info(in),
              "{\n"
              "  \"app_version\": \"0.2.1\",\n"
              "  \"arch\": \"x86_64\",\n"
              "  \"cpu_brand\": \"Test CPU\",\n"
              "  \"cpu_cores\": 4,\n"
              "  \"cpu_features\": [\n"
              "    \"sse4.2\",\n"
              "    \"avx\",\n"
              "    \"fma\"\n"
              "  ],\n"
              "  \"cpu_frequency_mhz\": 2400,\n"
              "  \"cpu_vendor\": \"GenuineIntel\",\n"
              "  \"family\": \"linux\",\n"
              "  \"has_avx512\": false,\n"
              "  \"hostname\": \"box\",\n"
              "  \"os\": \"linux\",\n"
              "  \"total_memory_gb\": \"16.50\"\n"
              "}");

    // With leaf 7 available its bits count: EBX bit 5 gives avx2, bit 16 avx512f, and ECX bit 11
    // avx512vnni. The leaf 1 bits set earlier still give the first three names.
    in.cpu.max_standard_leaf = 7;
    in.cpu.leaf7_ebx = (1u << 5) | (1u << 16);
    in.cpu.leaf7_ecx = 1u << 11;
    EXPECT_EQ(cpu_features(in.cpu),
              (std::vector<std::string>{"sse4.2", "avx", "fma", "avx2", "avx512f", "avx512vnni"}));
    EXPECT_NE(format_system_info(in).find("\"has_avx512\": true"), std::string::npos);

    // With nothing filled in, a missing brand reads "unknown" while a missing vendor stays empty,
    // and the empty list is written on one line.
    SystemInfoInput empty;
    empty.hostname = "unknown";
    const std::string e = format_system_info(empty);
    EXPECT_NE(e.find("\"cpu_brand\": \"unknown\""), std::string::npos);
    EXPECT_NE(e.find("\"cpu_features\": []"), std::string::npos);
    EXPECT_NE(e.find("\"cpu_vendor\": \"\""), std::string::npos);
}

TEST(FileLogger, LineLayouts) {
    log::Record r{log::Level::Warn, "app_lib::audio", "src/audio/x.cpp", 12, "hello"};
    const std::string line = file_log_format(r);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[WARN\] \[app_lib::audio src/audio/x\.cpp:12\] hello\n)")))
        << line;
    // An empty target becomes "unknown" and an empty file "?". The console layout leaves out the
    // source position altogether.
    log::Record bare{log::Level::Info, "", "", 0, "m"};
    EXPECT_NE(file_log_format(bare).find("] [INFO] [unknown ?:0] m\n"), std::string::npos);
    EXPECT_NE(console_log_format(bare).find("] [INFO] [unknown] m\n"), std::string::npos);
}

}  // namespace
}  // namespace ql::app
