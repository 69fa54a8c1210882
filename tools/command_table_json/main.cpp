// Writes the page command table as JSON to the path given as the only argument.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "dispatch/command_table_json.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ql-command-table-json <output.json>\n";
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    // With `ec` a failure here does not throw; if the folder is missing, opening the file below
    // fails and reports it.
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    // Written beside the target, then renamed over it, so a failed write leaves an earlier output
    // in place.
    const std::filesystem::path tmp = out.string() + ".tmp";
    {
        // The enclosing block closes the stream before the rename.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << ql::dispatch::command_table_json().dump(2) << '\n';
        if (!f) {
            std::cerr << "cannot write " << tmp << "\n";
            return 1;
        }
    }
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::cerr << "cannot rename " << tmp << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
