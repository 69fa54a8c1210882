#pragma once
// A scripted stand-in for the ffmpeg executable: it logs each call's arguments to
// "<dir>/calls.log", writes its standard input to the last argument (an encode) or an empty
// file (a concat join), and fails with exit 1 while "<dir>/fail" exists.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "persistence/ffmpeg/ffmpeg_location.h"
#include "persistence/incremental_audio_saver.h"

namespace ql::test {

class FakeFfmpeg {
public:
    explicit FakeFfmpeg(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        std::ofstream(program()) << "#!/bin/sh\n"
                                    "dir=$(dirname \"$0\")\n"
                                    "echo \"$@\" >> \"$dir/calls.log\"\n"
                                    "for last; do :; done\n"
                                    "if [ -e \"$dir/fail\" ]; then cat > /dev/null; echo boom >&2; exit 1; fi\n"
                                    "if [ \"$2\" = concat ]; then : > \"$last\"; exit 0; fi\n"
                                    "cat > \"$last\"\n";
        std::filesystem::permissions(program(), std::filesystem::perms(0755));
    }
    std::filesystem::path program() const { return dir_ / "ffmpeg"; }
    persistence::FfmpegLocator locator() const {
        return [p = program()] { return std::optional<std::filesystem::path>(p); };
    }
    void set_failing(bool fail) const {
        if (fail) std::ofstream(dir_ / "fail") << "";
        else std::filesystem::remove(dir_ / "fail");
    }
    // The fake writes raw samples, not MP4: a file it wrote counts as complete.
    static persistence::CheckpointCheck check() {
        return [](const std::filesystem::path& file, double) -> Result<void> {
            if (std::filesystem::exists(file)) return {};
            return Error{ErrorKind::Io, "no file " + file.string()};
        };
    }
    std::size_t calls() const {
        std::ifstream in(dir_ / "calls.log");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
    }

private:
    std::filesystem::path dir_;
};

// The real ffmpeg on PATH (the Debian package), for tests that need real files.
inline persistence::FfmpegLocator real_ffmpeg() {
    return [] { return std::optional<std::filesystem::path>("/usr/bin/ffmpeg"); };
}

}  // namespace ql::test
