// BENCH updater.verify_100mib: milliseconds to check a 100 MiB update package against its
// minisign signature (BLAKE2b-512 prehash, Ed25519, global signature); ref = the minisign
// command checking the same file and signature (`minisign -V`), in processor time of the
// child, start-up included. updater.verify_100mib_sha256 keeps the earlier reference: the
// same file's SHA-256 through OpenSSL, read the same way. All are the best of seven runs
// taken in turns, in processor time, so a loaded machine moves the figures less.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <openssl/evp.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_line.h"
#include "platform/updater/minisign.h"

namespace fs = std::filesystem;
using namespace ql::platform::updater;

namespace {

// 100 * 2^20 = 104,857,600 bytes, a multiple of both 8 and the 1 MiB read buffers below.
constexpr std::size_t SIZE = 100u << 20;

// Counts the calling thread only. Work done on another thread or in a child process does not show
// up here, which is why the minisign command is measured through children_cpu_ms().
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double run_ms(const auto& job) {
    const double t0 = cpu_ms();
    job();
    return cpu_ms() - t0;
}

// Reads 1 MiB at a time and drops the digest, as only the time matters. A read that meets the end
// of the file fails the stream but still reports its bytes in gcount(), so the count decides
// whether to hash. Here 100 full reads are followed by one of 0 bytes, which is skipped.
void sha256_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    EVP_MD_CTX_free(ctx);
}

// User plus system time of the children that have ended and been waited for. It is a running total
// for the whole process, so one child's cost is the difference between a reading before its start
// and one after its waitpid().
double children_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Processor time of one `minisign -V` run; negative when it fails.
double minisign_ms(const fs::path& key_file, const fs::path& file, const fs::path& sig_file) {
    // Named strings keep the text alive for the c_str() pointers in argv until the spawn has used
    // them.
    const std::string k = key_file.string(), m = file.string(), x = sig_file.string();
    const char* argv[] = {"minisign", "-V", "-q", "-p", k.c_str(), "-m", m.c_str(), "-x", x.c_str(), nullptr};
    const double t0 = children_cpu_ms();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/minisign", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    // A child killed by a signal or ending with a non-zero code gives -1, so a rejected signature
    // cannot pass for a fast run.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return children_cpu_ms() - t0;
}

// sodium's length includes the closing NUL, which the resize cuts off again. For 3 bytes the
// buffer is 5 long, four characters and the NUL, and the result has 4.
std::string base64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The key and signature as the minisign command reads them from files.
void write_minisign_files(const MinisignPublicKey& key, const MinisignSignature& sig, const fs::path& key_file,
                          const fs::path& sig_file) {
    // The key blob is the algorithm mark, the key id and the Ed25519 key, in that order.
    std::vector<unsigned char> k{'E', 'd'};
    k.insert(k.end(), key.key_id.begin(), key.key_id.end());
    k.insert(k.end(), key.key.begin(), key.key.end());
    std::ofstream(key_file) << "untrusted comment: bench key\n" << base64(k.data(), k.size()) << "\n";
    // `ED` with a capital D marks a signature over the BLAKE2b hash of the file, while `Ed` would
    // mean one over the file itself. It has to match the prehash signed in main().
    std::vector<unsigned char> s{'E', 'D'};
    s.insert(s.end(), sig.key_id.begin(), sig.key_id.end());
    s.insert(s.end(), sig.signature.begin(), sig.signature.end());
    std::ofstream(sig_file) << "untrusted comment: bench signature\n"
                            << base64(s.data(), s.size()) << "\ntrusted comment: " << sig.trusted_comment << "\n"
                            << base64(sig.global_signature.data(), sig.global_signature.size()) << "\n";
}

}  // namespace

int main() {
    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return 1;
    const fs::path file = fs::temp_directory_path() / "ql-bench-update.bin";
    {
        // The block frees the 100 MiB buffer before anything is timed. The fixed seed gives the
        // same file content on each run, and the loop leaves no tail because SIZE is a multiple of
        // 8.
        std::vector<char> data(SIZE);
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i + 8 <= SIZE; i += 8) {
            const auto v = rng();
            std::copy_n(reinterpret_cast<const char*>(&v), 8, data.data() + i);
        }
        std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    // A signature made the way the minisign command makes one.
    MinisignPublicKey key;
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    // A fresh key pair for each run; the secret half stays in this process and only the public
    // half is written out for the command.
    crypto_sign_keypair(key.key.data(), secret);
    randombytes_buf(key.key_id.data(), key.key_id.size());
    MinisignSignature sig;
    sig.key_id = key.key_id;
    sig.trusted_comment = "timestamp:0\tfile:ql-bench-update.bin\thashed";
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last pass may add 0 bytes, which leaves the hash state unchanged.
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(in.gcount()));
        }
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        // Signs the 64-byte hash, not the file's bytes, so the signature costs the same for a file
        // of whatever size.
        crypto_sign_detached(sig.signature.data(), nullptr, hash, sizeof hash, secret);
        // The global signature covers the file signature followed directly by the trusted comment.
        // Both must therefore be final by now; changing the comment afterwards would make the
        // check fail.
        std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
        global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
        crypto_sign_detached(sig.global_signature.data(), nullptr, global.data(), global.size(), secret);
    }
    // Checked once before the timing, whose own calls ignore the result: a check that gave up
    // early would otherwise be reported as a fast one.
    if (!verify_file(file, key, sig)) {
        std::fprintf(stderr, "the bench signature does not verify\n");
        return 1;
    }

    const fs::path key_file = fs::temp_directory_path() / "ql-bench-update.pub";
    const fs::path sig_file = fs::temp_directory_path() / "ql-bench-update.bin.minisig";
    write_minisign_files(key, sig, key_file, sig_file);

    sha256_file(file);  // warm the page cache for all
    // Start values far above a real time, so the first round replaces each of them.
    double sha = 1e300, tool = 1e300, value = 1e300;
    for (int i = 0; i < 7; ++i) {
        sha = std::min(sha, run_ms([&] { sha256_file(file); }));
        const double t = minisign_ms(key_file, file, sig_file);
        if (t < 0) {
            std::fprintf(stderr, "minisign -V does not accept the bench signature\n");
            return 1;
        }
        tool = std::min(tool, t);
        value = std::min(value, run_ms([&] { (void)verify_file(file, key, sig); }));
    }
    // The same `value` is printed against two references: the minisign command, with a limit on
    // the ratio, and the plain SHA-256 pass, with none.
    ql::bench::print_bench("updater.verify_100mib", value, "ms", tool, "ratio<=1.3");
    ql::bench::print_bench("updater.verify_100mib_sha256", value, "ms", sha);
    fs::remove(file);
    fs::remove(key_file);
    fs::remove(sig_file);
    return 0;
}
