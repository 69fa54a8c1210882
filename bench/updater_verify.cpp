// BENCH updater.verify_100mib: milliseconds to check a 100 MiB update package against its
// minisign signature (BLAKE2b-512 prehash, Ed25519, global signature); ref = the same file's
// SHA-256 through OpenSSL, read the same way. Both are the best of seven runs taken in turns,
// in processor time of the thread, so a loaded machine moves the figures less.

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <openssl/evp.h>
#include <sodium.h>

#include "bench_line.h"
#include "platform/updater/minisign.h"

namespace fs = std::filesystem;
using namespace ql::platform::updater;

namespace {

constexpr std::size_t SIZE = 100u << 20;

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

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    const fs::path file = fs::temp_directory_path() / "ql-bench-update.bin";
    {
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
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(in.gcount()));
        }
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        crypto_sign_detached(sig.signature.data(), nullptr, hash, sizeof hash, secret);
        std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
        global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
        crypto_sign_detached(sig.global_signature.data(), nullptr, global.data(), global.size(), secret);
    }
    if (!verify_file(file, key, sig)) {
        std::fprintf(stderr, "the bench signature does not verify\n");
        return 1;
    }

    sha256_file(file);  // warm the page cache for both
    double ref = 1e300, value = 1e300;
    for (int i = 0; i < 7; ++i) {
        ref = std::min(ref, run_ms([&] { sha256_file(file); }));
        value = std::min(value, run_ms([&] { (void)verify_file(file, key, sig); }));
    }
    ql::bench::print_bench("updater.verify_100mib", value, "ms", ref, "ratio<=1.5");
    fs::remove(file);
    return 0;
}
