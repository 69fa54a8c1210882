// A 512 MiB file streamed from a loopback server into a partial file, against the curl
// program fetching the same file in the same run; and a 256 MiB tar.bz2 installed as a
// model (unpack into staging, checks, swap into place), against `tar -xjf` of the same
// archive. Inputs live in a temporary folder that is removed at the end.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <httplib.h>

#include "bench_line.h"
#include "cpu_time.h"
#include "model_download/download.h"
#include "model_download/model_import.h"
#include "runtime/events.h"

namespace {

namespace fs = std::filesystem;
namespace md = ql::model_download;
using Clock = std::chrono::steady_clock;

// Two independent measurements share one temporary folder, and each runs the outside tool first
// and the program's own code second on the same input. Large files are built by repeating a 1 MiB
// block, so little memory is needed. A part that fails returns early without printing its figures,
// and the other part and the final clean-up still run.
constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t DOWNLOAD_MIB = 512;
constexpr std::size_t ARCHIVE_MIB = 256;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fixed seed gives the same bytes on every run. Only whole groups of 8 are filled: for n = 20
// the last 4 bytes stay zero.
std::string random_block(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const auto v = rng();
        std::memcpy(s.data() + i, &v, 8);
    }
    return s;
}

// Returns the raw status of std::system, where 0 means success.
int run(const std::string& command) { return std::system(command.c_str()); }

void bench_download(const fs::path& dir) {
    const std::string block = random_block(MIB, 1);
    const std::size_t total = DOWNLOAD_MIB * MIB;
    httplib::Server server;
    server.Get("/model.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(total, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // The server asks again from the new offset until the whole
                                     // length is sent, so a short write is fine. At offset
                                     // 1,572,864 (1.5 MiB) this starts at 524,288 and sends at
                                     // most the 524,288 bytes left in the block.
                                     const std::size_t at = offset % MIB;
                                     sink.write(block.data() + at, std::min(length, MIB - at));
                                     return true;
                                 });
    });
    // Binding before the thread starts makes the port known here and lets the system choose a free
    // one.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/model.bin";

    const fs::path ref_file = dir / "curl.bin";
    auto start = Clock::now();
    run("curl -s -o '" + ref_file.string() + "' '" + url + "'");
    const double ref_s = seconds_since(start);
    fs::remove(ref_file);

    ql::runtime::EventBus bus;
    const fs::path part = dir / "model.bin.part";
    start = Clock::now();
    auto r = md::download_to_file(bus, url, part, "bench", ql::runtime::CancelFlag{}, 0, total,
                                    md::download_size_cap(total), md::FetchOptions{});
    const double ours_s = seconds_since(start);
    // The result is tested first, so the file's size is read only after a successful download.
    const bool complete = r && fs::file_size(part) == total;
    fs::remove(part);
    // Stopping makes listen_after_bind return, so the join can finish. Both come before the
    // failure return below, because destroying a joinable thread ends the process.
    server.stop();
    thread.join();
    if (!complete) {
        std::fprintf(stderr, "download failed: %s\n", r ? "short file" : r.error().message.c_str());
        return;
    }
    const double mib = static_cast<double>(DOWNLOAD_MIB);
    // These are rates, so larger is better: 512 MiB in 0.5 s is 1024 MiB/s.
    ql::bench::print_bench("models.download_mib_s", mib / ours_s, "MiB/s", mib / ref_s, ">=0.9");
}

void bench_archive(const fs::path& dir) {
    const fs::path tree = dir / "tree" / "model";
    fs::create_directories(tree);
    {
        // Half random, half repetitive: a model's weights and its text files.
        std::ofstream f(tree / "model.onnx", std::ios::binary);
        // bzip2 compresses in blocks of at most 900 kB, so a repeat 1 MiB away is out of its reach
        // and this half stays hard to compress.
        const std::string block = random_block(MIB, 2);
        for (std::size_t i = 0; i < ARCHIVE_MIB / 2; ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
        const std::string text(MIB, 'a');
        for (std::size_t i = 0; i < ARCHIVE_MIB / 2; ++i) f.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::ofstream(tree / "tokens.txt") << "a 0\nb 1\n";
    }
    const fs::path archive = dir / "model.tar.bz2";
    // Both streams are closed by now, so tar reads complete files.
    if (run("tar -cjf '" + archive.string() + "' -C '" + (dir / "tree").string() + "' model") != 0) return;
    fs::remove_all(dir / "tree");

    const fs::path ref_out = dir / "tar-out";
    fs::create_directories(ref_out);
    // tar works in child processes, unlike the install below, which is why this call passes the
    // extra flag.
    const auto ref = ql::bench::spent_on([&] { run("tar -xjf '" + archive.string() + "' -C '" + ref_out.string() + "'"); }, true);
    fs::remove_all(ref_out);

    ql::runtime::EventBus bus;
    // The two names match the files packed above, and the size is that of the unpacked model.onnx,
    // 268,435,456 bytes, not of the archive.
    const md::ModelSpec spec{"bench", "bench", "bench-model", {}, {"model.onnx", "tokens.txt"}, ARCHIVE_MIB * MIB};
    const fs::path models = dir / "models";
    fs::create_directories(models);
    ql::Result<void> r;
    // spent_on returns the times, so the install's own result leaves the lambda through r.
    const auto ours = ql::bench::spent_on([&] { r = md::install_model_archive(bus, spec, archive, models); });
    if (!r) {
        std::fprintf(stderr, "install failed: %s\n", r.error().message.c_str());
        return;
    }
    ql::bench::print_bench("models.archive_install_s", ours.wall_s, "s", ref.wall_s, "<=1.2");
    // Processor time: ours in this process, tar's with the decompressor it runs.
    ql::bench::print_bench("models.archive_install_s.cpu", ours.cpu_s, "s", ref.cpu_s, "info");
}

}  // namespace

int main() {
    // The process id keeps runs at the same time in separate folders.
    const fs::path dir = fs::temp_directory_path() / ("ql-bench-models-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bench_download(dir);
    bench_archive(dir);
    fs::remove_all(dir);
    return 0;
}
