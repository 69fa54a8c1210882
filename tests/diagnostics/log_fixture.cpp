/*
 * Builds log files for the tests in a temporary home and reads them back. Log lines go through the
 * application's own FileLogger, so they carry the real stamps that stamp_of parses; write puts
 * down raw bytes for cases that need exact contents. touch must come after the last write to a
 * file, since writing renews its time.
 */
#include "log_fixture.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/file_logger.h"
#include "diagnostics/log_time.h"

namespace ql::test {

namespace fs = std::filesystem;

// dir_ is built from home_, so home_ must be declared before it in the class.
LogFolder::LogFolder() : dir_(home_.home() / "logs") {
    fs::create_directories(dir_);
    log_file_.emplace("APP_LOG_FILE", current().string());
}

// Appends, so repeated calls add to the same file. A failed open ends only this method; the
// calling test goes on.
void LogFolder::log(const fs::path& file, const std::vector<std::string>& messages) {
    std::string error;
    auto out = platform::AppendFile::open(file, error);
    ASSERT_TRUE(out) << error;
    app::FileLogger logger(log::LevelFilter::Trace, std::move(*out));
    for (const auto& m : messages)
        logger.log(log::Record{.level = log::Level::Info, .target = "app_lib", .file = "src/x.cpp", .line = 7, .message = m});
}

void LogFolder::touch(const fs::path& file, std::chrono::seconds age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

void LogFolder::write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string read_text(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Takes the first line that contains part and has a readable stamp. If none does, the test is
// marked failed and 0 is returned.
std::int64_t stamp_of(const fs::path& file, const std::string& part) {
    std::istringstream lines(read_text(file));
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            if (auto stamp = diagnostics::line_stamp_ms(line)) return *stamp;
    ADD_FAILURE() << "no stamped line with " << part;
    return 0;
}

}  // namespace ql::test
