#pragma once
// A scripted stand-in for the ffmpeg executable: it logs each call's arguments to
// "<dir>/calls.log", fails with exit 1 while "<dir>/fail" exists (a join also while
// "<dir>/fail-join" does), writes an empty file for a
// concat join, and otherwise writes its standard input to the last argument. An encode into
// an ADTS stream on standard output ("-f adts pipe:1") gives frames as the real encoder's
// fall: a first frame of delay (zeros), then frame n holding input samples [n-1, n) x 1024
// as raw bytes (the last one padded with zeros) behind a 7-byte header.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persistence/ffmpeg/ffmpeg_location.h"
#include "persistence/incremental_audio_saver.h"

namespace ql::test {

class FakeFfmpeg {
public:
    explicit FakeFfmpeg(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        std::ofstream(program()) << R"(#!/usr/bin/python3
import os, sys, time
here = os.path.dirname(sys.argv[0])
args = sys.argv[1:]
with open(os.path.join(here, "calls.log"), "a") as log:
    log.write(" ".join(args) + "\n")
data = sys.stdin.buffer.read()
if os.path.exists(os.path.join(here, "fail")) or ("concat" in args and os.path.exists(os.path.join(here, "fail-join"))):
    sys.stderr.write("boom\n")
    sys.exit(1)
if "concat" in args:
    if os.path.exists(os.path.join(here, "hold-join")):
        open(os.path.join(here, "joining"), "w").close()
        time.sleep(30)
    open(args[-1], "wb").close()
elif args[-1] == "pipe:1":
    frame = 4096
    payloads = [bytes(frame)] + [data[i:i + frame].ljust(frame, b"\0") for i in range(0, len(data), frame)]
    for p in payloads:
        n = len(p) + 7
        sys.stdout.buffer.write(bytes([0xFF, 0xF1, 0x50, 0x80 | (n >> 11), (n >> 3) & 0xFF, ((n & 7) << 5) | 0x1F, 0xFC]) + p)
else:
    open(args[-1], "wb").write(data)
)";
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
    // A join then marks its start with "<dir>/joining" and takes 30 s.
    void hold_joins() const { std::ofstream(dir_ / "hold-join") << ""; }
    std::filesystem::path join_started() const { return dir_ / "joining"; }
    void set_failing_joins(bool fail) const {
        if (fail) std::ofstream(dir_ / "fail-join") << "";
        else std::filesystem::remove(dir_ / "fail-join");
    }
    // The fake writes raw samples, not MP4: a file it wrote counts as complete.
    static persistence::CheckpointCheck check() {
        return [](const std::filesystem::path& file, double) -> Result<void> {
            if (std::filesystem::exists(file)) return {};
            return Error{ErrorKind::Io, "no file " + file.string()};
        };
    }
    // The samples of a checkpoint the fake wrote: its frames' payloads, without the headers.
    static std::vector<float> frame_samples(const std::string& bytes) {
        std::vector<float> out;
        for (std::size_t at = 0; at + 7 <= bytes.size();) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            const std::size_t n = (std::size_t(b[3] & 3) << 11) | (std::size_t(b[4]) << 3) | (b[5] >> 5);
            const auto* first = reinterpret_cast<const float*>(bytes.data() + at + 7);
            out.insert(out.end(), first, first + (n - 7) / sizeof(float));
            at += n;
        }
        return out;
    }
    // Every run; a checkpoint takes two (the encode, then the packing of its frames).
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
