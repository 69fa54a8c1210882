/*
 * Whole-file reading and writing in binary mode, and polling against a steady clock.
 */
#include "support/test_io.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace ql::test {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before returning.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Asked once more after the deadline, so even a zero limit checks once.
    return pred();
}

}  // namespace ql::test
