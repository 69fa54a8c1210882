#pragma once
// Real audio files made by the real ffmpeg and espeak-ng at test time, and a scripted ffmpeg
// stand-in for the failures a real one will not produce on demand.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persistence/ffmpeg/ffmpeg_location.h"
#include "platform/process/child_process.h"

namespace ql::test {

// ffmpeg -v error <args> -y <out>; true when it exited 0.
inline bool ffmpeg_make(const std::filesystem::path& out, std::vector<std::string> args) {
    std::vector<std::string> all{"-v", "error"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("-y");
    all.push_back(out.string());
    auto r = platform::process::run_child({"/usr/bin/ffmpeg", all});
    return r && r->success();
}

// A sine of `seconds` at `rate` with `channels`, encoded as the extension of `out` says.
inline bool make_tone(const std::filesystem::path& out, double seconds, int rate = 44100, int channels = 1,
                      std::vector<std::string> codec = {}) {
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                      ":duration=" + std::to_string(seconds),
                                  "-ac", std::to_string(channels)};
    args.insert(args.end(), codec.begin(), codec.end());
    return ffmpeg_make(out, args);
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An ffmpeg that logs each call's arguments to "<dir>/calls.log" and then acts as "<dir>/mode"
// says: "fail" (a complaint on stderr, exit 1), "empty" (exit 0, writes nothing), "kill" (ended
// by SIGKILL), "touch" (exit 0, an empty file at the last argument), "copyfail" (exit 1 for a
// stream copy, else the real ffmpeg), anything else the real ffmpeg.
class ScriptedFfmpeg {
public:
    explicit ScriptedFfmpeg(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        std::ofstream(program()) << "#!/bin/sh\n"
                                    "dir=$(dirname \"$0\")\n"
                                    "echo \"$@\" >> \"$dir/calls.log\"\n"
                                    "mode=$(cat \"$dir/mode\" 2>/dev/null)\n"
                                    "case \"$mode\" in\n"
                                    "  fail) echo 'Invalid data found when processing input' >&2; exit 1;;\n"
                                    "  empty) exit 0;;\n"
                                    "  touch) for last; do :; done; : > \"$last\"; exit 0;;\n"
                                    "  kill) kill -9 $$;;\n"
                                    "  copyfail) case \" $* \" in *' -c copy '*) echo 'copy refused' >&2; exit 1;; esac;;\n"
                                    "esac\n"
                                    "exec /usr/bin/ffmpeg -v error \"$@\"\n";
        std::filesystem::permissions(program(), std::filesystem::perms(0755));
    }
    std::filesystem::path program() const { return dir_ / "ffmpeg"; }
    persistence::FfmpegLocator locator() const {
        return [p = program()] { return std::optional<std::filesystem::path>(p); };
    }
    void set_mode(const std::string& mode) const { std::ofstream(dir_ / "mode") << mode; }
    std::vector<std::string> calls() const {
        std::ifstream in(dir_ / "calls.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    void clear_calls() const { std::filesystem::remove(dir_ / "calls.log"); }

private:
    std::filesystem::path dir_;
};

inline persistence::FfmpegLocator no_ffmpeg() {
    return [] { return std::optional<std::filesystem::path>(); };
}
inline persistence::FfmpegLocator system_ffmpeg() {
    return [] { return std::optional<std::filesystem::path>("/usr/bin/ffmpeg"); };
}

}  // namespace ql::test
