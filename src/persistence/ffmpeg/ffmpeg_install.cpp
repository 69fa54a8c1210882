/*
 * Downloads an ffmpeg archive into the folder of the running executable, compares its SHA-256 with
 * a digest fetched from a separate address, and unpacks it only when the two agree. Nothing is
 * fetched when a working ffmpeg is already found. Text answers and the archive use different
 * request calls, but both pass the same check of the address scheme first. Detailed causes go
 * mostly to the debug log, while callers get short fixed messages. The steps depend on their
 * order: the archive must be closed before it is hashed, and hashed before it is unpacked.
 */
#include "persistence/ffmpeg/ffmpeg_install.h"

#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/json.h"
#include "common/log.h"
#include "net/http_client.h"
#include "net/stream_http.h"
#include "persistence/ffmpeg/ffmpeg_version.h"

#ifndef QL_FFMPEG_BUILD_SITE
// A build can define this macro itself, in which case this fallback is not used; the same holds
// for the digest address below.
#define QL_FFMPEG_BUILD_SITE ""
#endif
#ifndef QL_FFMPEG_DIGEST_URL
#define QL_FFMPEG_DIGEST_URL ""
#endif

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::ffmpeg";
namespace fs = std::filesystem;

// Covers a whole text request, and for the archive only the wait for the response head.
constexpr std::chrono::milliseconds TEXT_TIMEOUT{30'000};
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15'000};
// Bounds the gap between two chunks rather than the total time, so a slow but steady archive
// download is not cut off by it.
constexpr std::chrono::milliseconds STALL_TIMEOUT{60'000};

std::string quoted_url(const std::string& s) { return json::debug_string(s); }

// https anywhere; plain http only to this machine.
Result<void> check_transport(const std::string& url) {
    auto lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("https://", 0) == 0) return {};
    if (lower.rfind("http://", 0) == 0) {
        std::string_view rest = std::string_view(url).substr(7);
        rest = rest.substr(0, rest.find_first_of("/?#"));
        if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
        std::string_view host = rest;
        // A bracketed IPv6 host contains colons itself, so it is cut at the bracket and not at the
        // port: "[::1]:8080" gives "::1", and "localhost:8080" gives "localhost".
        if (!host.empty() && host.front() == '[') host = host.substr(1, host.find(']') - 1);
        else host = host.substr(0, host.find(':'));
        if (net::is_loopback_host(host)) return {};
    }
    return Error{ErrorKind::InvalidInput, fmt::format("refusing to download over anything but https: {}", url)};
}

Result<std::string> get_text(const std::string& url, const std::string& ca_file) {
    if (auto ok = check_transport(url); !ok) return std::move(ok).error();
    auto response = net::send({.method = "GET", .url = url, .timeout = TEXT_TIMEOUT, .ca_file = ca_file});
    if (!response) return std::move(response).error();
    if (!response->success())
        return Error{ErrorKind::Network, fmt::format("GET {}: {}", url, net::status_with_reason(response->status))};
    return response->body;
}

// The expected digest: the first word of the digest address's answer, 64 hex digits.
Result<std::string> expected_digest(const FfmpegBuildSite& site) {
    auto text = get_text(site.digest_url, site.ca_file);
    if (!text) return std::move(text).error();
    std::string word;
    for (char c : *text) {
        // Leading white space is skipped and the first white space after the word ends it, so an
        // answer of the form "digest  filename" works too.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (word.empty()) continue;
            break;
        }
        word += c;
    }
    // The length and character tests keep an error page or an empty answer from being taken for a
    // digest. Either letter case is accepted, since file_has_sha256 lowers it before comparing.
    if (word.size() != 64 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return Error{ErrorKind::InvalidInput, "the digest address answered no SHA-256"};
    return word;
}

// Each failure after the download ends here, so the archive is deleted and the caller sees one
// text whatever the cause. A failed deletion is ignored, as `ec` keeps it from throwing.
Error verification_failed(const fs::path& archive, const std::string& cause) {
    log_debug(LOG_TARGET, "archive verification failed: {}", cause);
    std::error_code ec;
    fs::remove(archive, ec);
    return Error{ErrorKind::InvalidInput, "the downloaded ffmpeg archive did not pass verification"};
}

}  // namespace

FfmpegBuildSite configured_build_site() { return {QL_FFMPEG_BUILD_SITE, QL_FFMPEG_DIGEST_URL, {}}; }

Result<fs::path> installed_ffmpeg_path(const FfmpegSearchPlaces& places) {
    if (!places.executable_dir || places.executable_dir->empty())
        return Error{ErrorKind::NotFound, "Failed to get the folder of the running executable"};
    return *places.executable_dir / FFMPEG_EXECUTABLE;
}

// Derived from the installed path, so the folder that is unpacked into and the expected place of
// the program cannot drift apart.
Result<fs::path> ffmpeg_install_dir(const FfmpegSearchPlaces& places) {
    auto path = installed_ffmpeg_path(places);
    if (!path) return std::move(path).error();
    if (!path->has_parent_path()) return Error{ErrorKind::NotFound, "Failed to get the ffmpeg install folder"};
    return path->parent_path();
}

// Returns the body as received, without trimming. Any failure is reported as Network, with the
// real cause in the debug log.
Result<std::string> check_latest_ffmpeg_version(const FfmpegBuildSite& site) {
    auto text = get_text(site.base_url + FFMPEG_RELEASE_VERSION_PATH, site.ca_file);
    if (!text) {
        log_debug(LOG_TARGET, "latest version query failed: {}", text.error().message);
        return Error{ErrorKind::Network, "Failed to GET the latest ffmpeg version"};
    }
    return std::move(*text);
}

Result<fs::path> download_ffmpeg_archive(const std::string& url, const fs::path& folder, const std::string& ca_file) {
    std::string_view address = url;
    address = address.substr(0, address.find_first_of("?#"));
    const auto slash = address.rfind('/');
    const auto name = slash == std::string_view::npos ? std::string_view{} : address.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || address.substr(0, slash).ends_with("/"))
        return Error{ErrorKind::InvalidInput, "Failed to get filename"};
    if (auto ok = check_transport(url); !ok) {
        log_debug(LOG_TARGET, "{}", ok.error().message);
        return Error{ErrorKind::Network, "Failed to download ffmpeg"};
    }
    const fs::path target = folder / std::string(name);

    std::ofstream file;
    bool write_failed = false;
    // Opening waits for the first chunk, so a request that fails before any data arrives neither
    // creates the file nor truncates an existing one.
    auto open = [&]() -> bool {
        if (!file.is_open()) file.open(target, std::ios::binary | std::ios::trunc);
        return file.is_open();
    };
    bool create_failed = false;
    const auto outcome = net::stream_request(
        {.method = "GET",
         .url = url,
         .limits = {.connect = CONNECT_TIMEOUT, .head = TEXT_TIMEOUT, .between_chunks = STALL_TIMEOUT},
         .ca_file = ca_file},
        {.on_chunk = [&](std::string_view chunk) {
            if (!open()) {
                create_failed = true;
                return false;
            }
            file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (!file) write_failed = true;
            return !write_failed;
        }});
    // The callback's flags are read before the outcome, so a disk problem is reported as such and
    // not as a failed download.
    if (create_failed) return Error{ErrorKind::Io, "Failed to create file for ffmpeg download"};
    if (write_failed) return Error{ErrorKind::Io, "Failed to write ffmpeg download to file"};
    const bool answered = outcome.head.status >= 200 && outcome.head.status <= 299;
    if (outcome.end != net::StreamOutcome::End::Finished || !answered) {
        log_debug(LOG_TARGET, "download of {} ended: status {} {}", quoted_url(url), outcome.head.status, outcome.error);
        if (outcome.end == net::StreamOutcome::End::ReadFailed && file.is_open())
            return Error{ErrorKind::Io, "Failed to write ffmpeg download to file"};
        return Error{ErrorKind::Network, "Failed to download ffmpeg"};
    }
    // Still unopened only when a successful answer had no body; an empty file is then created, so
    // the returned path exists.
    if (!open()) return Error{ErrorKind::Io, "Failed to create file for ffmpeg download"};
    // Closing flushes what is still buffered, so a full disk may show only now; the stream has to
    // be tested after this call.
    file.close();
    if (!file) return Error{ErrorKind::Io, "Failed to write ffmpeg download to file"};
    return target;
}

// False means the file was read and its digest differs; failing to open or read it is an error
// instead.
Result<bool> file_has_sha256(const fs::path& file, const std::string& hex) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{ErrorKind::Io, fmt::format("open '{}' for reading", file.string())};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return Error{ErrorKind::Internal, "SHA-256 is not available"};
    std::array<char, 64 * 1024> buf{};
    while (in) {
        in.read(buf.data(), buf.size());
        // The last read usually comes up short and fails the stream, yet its bytes count: a file
        // of 100000 bytes is hashed as 65536 and then 34464.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end also stops the loop, so only `bad` tells a real read error from a normal
    // finish.
    if (in.bad()) return Error{ErrorKind::Io, fmt::format("read '{}'", file.string())};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    std::string actual;
    for (unsigned int i = 0; i < size; ++i) actual += fmt::format("{:02x}", digest[i]);
    std::string expected = hex;
    for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return actual == expected;
}

// Success means that the program answered a version query, either before anything was fetched or
// after unpacking.
Result<void> install_ffmpeg(const FfmpegSearchPlaces& places, const FfmpegBuildSite& site) {
    if (ffmpeg_runs(places)) {
        log_debug(LOG_TARGET, "ffmpeg is already installed");
        return {};
    }
    log_debug(LOG_TARGET, "ffmpeg not found. installing...");
    // Both addresses are required before the first request, because an archive without a digest to
    // compare could not be accepted.
    if (site.base_url.empty() || site.digest_url.empty())
        return Error{ErrorKind::Unsupported, "no ffmpeg build site configured"};

    // Only informs the log: the version is not compared with anything, and a failed query does not
    // stop the installation.
    if (auto latest = check_latest_ffmpeg_version(site)) log_debug(LOG_TARGET, "latest version: {}", *latest);
    else log_debug(LOG_TARGET, "skipping version check due to error: {}", latest.error().message);

    const std::string url = site.base_url + FFMPEG_RELEASE_ARCHIVE_PATH;
    auto folder = ffmpeg_install_dir(places);
    if (!folder) return std::move(folder).error();
    log_debug(LOG_TARGET, "downloading from: {}", quoted_url(url));
    auto archive = download_ffmpeg_archive(url, *folder, site.ca_file);
    if (!archive) return std::move(archive).error();
    log_debug(LOG_TARGET, "downloaded package: {}", quoted_url(archive->string()));

    // Nothing from the archive runs or lands beside the program before this check passed.
    auto expected = expected_digest(site);
    // A digest that cannot be fetched counts as a failed verification, so the archive is removed
    // just as on a mismatch.
    if (!expected) return verification_failed(*archive, expected.error().message);
    auto matches = file_has_sha256(*archive, *expected);
    if (!matches) return verification_failed(*archive, matches.error().message);
    if (!*matches) return verification_failed(*archive, "SHA-256 mismatch");

    log_debug(LOG_TARGET, "extracting...");
    if (auto unpacked = unpack_ffmpeg_archive(*archive, *folder); !unpacked) return unpacked;

    // Asks the unpacked program for its version, so an archive that extracts but yields no working
    // ffmpeg is reported as an error.
    auto version = query_ffmpeg_version(places);
    if (!version) return std::move(version).error();
    log_debug(LOG_TARGET, "done! installed ffmpeg version {}", *version);
    return {};
}

Result<void> install_ffmpeg() { return install_ffmpeg(current_search_places(), configured_build_site()); }

}  // namespace ql::persistence
