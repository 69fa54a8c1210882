/*
 * Runs the generator script with the system Python through the shell, and reports success only
 * when it exits with 0.
 */
#include "support/toy_model.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ql::test {

bool write_toy_sense_voice(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string command = "/usr/bin/python3 '" QL_TOY_MODEL_SCRIPT "' '" + dir.string() + "'";
    // The script is not started when the folder could not be created.
    if (!ec && std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "writing the toy model failed: %s\n", command.c_str());
    return false;
}

}  // namespace ql::test
