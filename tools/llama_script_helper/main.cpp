// A test peer that stands in for llama-helper: it follows the script file named by
// QL_SCRIPT_HELPER, one command a line, then exits 0.
//   read            read one request line; append it to $QL_SCRIPT_HELPER_LOG when set
//   out [text]      write text and "\n" to stdout (an empty line without text)
//   outhex HEX      write the bytes and "\n" to stdout
//   err text        write text and "\n" to stderr
//   errhex HEX      write the bytes and "\n" to stderr
//   sleep MS        pause
//   pid             write this process's id to $QL_SCRIPT_HELPER_PIDFILE
//   hang            wait until killed
//   exit CODE       exit with the code

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

void write_line(FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main() {
    const char* script_path = std::getenv("QL_SCRIPT_HELPER");
    if (!script_path) {
        std::fputs("QL_SCRIPT_HELPER is not set\n", stderr);
        return 2;
    }
    std::ifstream script(script_path);
    std::string line;
    while (std::getline(script, line)) {
        const auto space = line.find(' ');
        const std::string cmd = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (cmd == "read") {
            std::string request;
            if (!std::getline(std::cin, request)) return 3;
            if (const char* log = std::getenv("QL_SCRIPT_HELPER_LOG")) std::ofstream(log, std::ios::app) << request << '\n';
        } else if (cmd == "out") {
            write_line(stdout, arg);
        } else if (cmd == "outhex") {
            write_line(stdout, from_hex(arg));
        } else if (cmd == "err") {
            write_line(stderr, arg);
        } else if (cmd == "errhex") {
            write_line(stderr, from_hex(arg));
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
        } else if (cmd == "pid") {
            if (const char* file = std::getenv("QL_SCRIPT_HELPER_PIDFILE")) std::ofstream(file) << ::getpid();
        } else if (cmd == "hang") {
            for (;;) ::pause();
        } else if (cmd == "exit") {
            return std::stoi(arg);
        }
    }
    return 0;
}
