/*
 * Carries an update from the configured feed address to an installed tree. Both Updater operations
 * go through fetch, which runs one streamed GET per redirect hop and passes head and chunks to the
 * caller's handlers; check collects them in memory, while download_and_install writes them to a
 * TempFile. The order there is essential: cheap refusals, download, flush to disk, signature
 * check, and only then the install. The Updater holds nothing but its configuration, and its const
 * methods keep their working state in locals.
 */
#include "platform/updater/updater.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <unistd.h>

#include "common/keyed_error.h"
#include "common/log.h"
#include "common/message_keys.h"
#include "net/http_client.h"
#include "net/stream_http.h"
#include "platform/updater/minisign.h"
#include "platform/updater/package_install.h"

namespace ql::platform::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_TARGET = "app_lib::platform::updater";

bool is_https(std::string_view url) {
    constexpr std::string_view HTTPS = "https://";
    if (url.size() < HTTPS.size()) return false;
    for (std::size_t i = 0; i < HTTPS.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != HTTPS[i]) return false;
    return true;
}

// What a caller of fetch does with the response. An error returned from either function stops the
// transfer and becomes the result of fetch.
struct FetchHandler {
    std::function<Result<void>(const net::StreamHead&)> on_head;
    std::function<Result<void>(std::string_view)> on_chunk;
};

// One GET, following redirects itself so that every hop is checked for https first.
Result<void> fetch(const UpdaterConfig& config, std::string_view what, std::string url, const FetchHandler& handler) {
    // hop counts the redirects followed so far. With max_redirects at 5, hops 0 to 5 are
    // requested, six requests at most, and a sixth redirect ends in the error below.
    for (int hop = 0;; ++hop) {
        if (!is_https(url)) return Error{ErrorKind::InvalidInput, fmt::format("{}: refusing a non-https address", what)};
        if (hop > config.max_redirects)
            return Error{ErrorKind::Network, fmt::format("{}: more than {} redirects", what, config.max_redirects)};
        net::StreamRequest request;
        request.url = url;
        request.ca_file = config.ca_file;
        request.limits.connect = config.connect_timeout;
        request.limits.head = config.stall_timeout;
        request.limits.between_chunks = config.stall_timeout;
        request.max_error_body = 4096;
        // The stream callbacks can only answer continue or stop, so the handler's own error is
        // kept here, fresh for each hop.
        std::optional<Error> failed;
        net::StreamCallbacks callbacks;
        callbacks.on_head = [&](const net::StreamHead& head) {
            if (auto ok = handler.on_head(head); !ok) failed = ok.error();
            return !failed;
        };
        callbacks.on_chunk = [&](std::string_view chunk) {
            if (auto ok = handler.on_chunk(chunk); !ok) failed = ok.error();
            return !failed;
        };
        const auto outcome = net::stream_request(request, callbacks);
        using End = net::StreamOutcome::End;
        // Must be looked at before the outcome: when a handler stopped the transfer, its error
        // says why, for instance a size limit, where the outcome would only describe a transfer
        // that was cut short.
        if (failed) return *failed;
        switch (outcome.end) {
            case End::Finished: break;
            case End::HeadTimedOut:
            case End::IdleTimedOut:
            case End::TimedOut:
                // The timeout is held in milliseconds, so 60'000 is reported as 60 s.
                return Error{ErrorKind::Timeout, fmt::format("{}: no data for {} s", what, config.stall_timeout.count() / 1000)};
            default: return Error{ErrorKind::Network, fmt::format("{}: {}", what, outcome.error)};
        }
        const int status = outcome.head.status;
        // A 3xx answer without a redirect address is not followed; it falls through to the status
        // test and is reported as an HTTP error. A followed address goes back to the top of the
        // loop and meets the https test before it is requested.
        if (status >= 300 && status <= 399 && !outcome.head.redirect_url.empty()) {
            url = outcome.head.redirect_url;
            continue;
        }
        if (status < 200 || status > 299)
            return Error{ErrorKind::Network, fmt::format("{}: HTTP {}", what, net::status_with_reason(status))};
        return {};
    }
}

// A temporary file removed when this goes away.
class TempFile {
public:
    static Result<TempFile> create() {
        // mkstemp replaces the six X characters in place and creates the file in the same step, so
        // the buffer must be writable and the name is unique. Afterwards pattern holds the real
        // path.
        std::string pattern = (fs::temp_directory_path() / "quorumlane-update-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return Error{ErrorKind::Io, fmt::format("create a temporary file: {}", std::strerror(errno))};
        FILE* f = fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            return Error{ErrorKind::Io, fmt::format("create a temporary file: {}", std::strerror(errno))};
        }
        return TempFile(pattern, f);
    }
    // Needed to hand the object out through a Result. The source gives up both the stream and the
    // path; otherwise its destructor would close the file a second time and delete it while the
    // new owner still uses it.
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), file_(std::exchange(o.file_, nullptr)) { o.path_.clear(); }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (file_) std::fclose(file_);
        std::error_code ec;
        // Runs on success and failure alike. The error_code overload is used so that a failed
        // removal does not throw out of a destructor.
        if (!path_.empty()) fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Valid only before finish, which gives up the stream. Success means the data reached the
    // stdio buffer, not yet the disk.
    bool write(std::string_view data) { return std::fwrite(data.data(), 1, data.size(), file_) == data.size(); }
    // Has to be called before the file is read through its path, since the last bytes may still
    // sit in the buffer; a full disk may also show only at this point. The path is kept, so the
    // destructor still removes the file.
    bool finish() {
        const bool ok = std::fflush(file_) == 0 && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    TempFile(fs::path path, FILE* f) : path_(std::move(path)), file_(f) {}
    fs::path path_;
    FILE* file_ = nullptr;
};

}  // namespace

// Never fails: a missing or mistyped setting leaves its field empty, and check then answers that
// no updater is configured. Of several endpoints only the first is used. Limits and timeouts keep
// their defaults.
UpdaterConfig config_from_settings(const nlohmann::ordered_json& settings, std::string current_version,
                                   fs::path install_root) {
    UpdaterConfig c;
    if (settings.is_object()) {
        auto endpoints = settings.find("endpoints");
        if (endpoints != settings.end() && endpoints->is_array() && !endpoints->empty() && endpoints->front().is_string())
            c.endpoint = endpoints->front().get<std::string>();
        auto pubkey = settings.find("pubkey");
        if (pubkey != settings.end() && pubkey->is_string()) c.pubkey = pubkey->get<std::string>();
    }
    c.current_version = std::move(current_version);
    c.install_root = std::move(install_root);
    return c;
}

Result<std::optional<FeedRelease>> Updater::check() const {
    // The key is required already here, although only the download uses it, so no update is
    // offered when there is no key to verify it with.
    if (config_.endpoint.empty() || config_.pubkey.empty())
        return keyed_error(ErrorKind::Unsupported, message_keys::UPDATER_NOT_CONFIGURED, {});
    std::string body;
    auto fetched = fetch(config_, "update feed", config_.endpoint,
                         {.on_head = [&](const net::StreamHead& head) -> Result<void> {
                              // An announced length allows an early refusal, but the header may be
                              // absent, so the chunk handler counts as well.
                              if (head.content_length && *head.content_length > config_.max_feed_bytes)
                                  return Error{ErrorKind::InvalidInput, fmt::format("update feed: larger than {} bytes", config_.max_feed_bytes)};
                              return {};
                          },
                          .on_chunk = [&](std::string_view chunk) -> Result<void> {
                              // Tested before the append, so body never grows past the limit. A
                              // feed of exactly max_feed_bytes is accepted.
                              if (body.size() + chunk.size() > config_.max_feed_bytes)
                                  return Error{ErrorKind::InvalidInput, fmt::format("update feed: larger than {} bytes", config_.max_feed_bytes)};
                              body.append(chunk);
                              return {};
                          }});
    if (!fetched) return fetched.error();
    auto release = parse_feed(body);
    if (!release) return release.error();
    // An equal or older version in the feed is a normal outcome, returned as an empty optional
    // inside a successful result.
    if (!is_newer_version(release->version, config_.current_version)) {
        log_info(LOG_TARGET, "update feed names {}, running {}: no update", release->version, config_.current_version);
        return std::optional<FeedRelease>();
    }
    log_info(LOG_TARGET, "update available: {} (running {})", release->version, config_.current_version);
    return std::optional<FeedRelease>(std::move(*release));
}

Result<fs::path> Updater::download_and_install(const FeedRelease& release, const DownloadEvents& events) const {
    // Everything that can be refused is refused before the download.
    if (!is_https(release.url)) return Error{ErrorKind::InvalidInput, "update package: refusing a non-https address"};
    auto key = parse_public_key(config_.pubkey);
    if (!key) return key.error();
    auto signature = parse_signature(release.signature);
    if (!signature) return signature.error();
    // This walks the tree, and it comes before the transfer so that an unsuitable install root
    // does not cost a whole download.
    if (auto root = check_install_root(config_.install_root); !root) return root.error();

    // Owned by this function, so the package file is removed on every return below, after a
    // successful install too.
    auto file = TempFile::create();
    if (!file) return file.error();
    std::uint64_t received = 0;
    const auto too_large = [&] {
        return Error{ErrorKind::InvalidInput, fmt::format("update package: larger than {} bytes", config_.max_package_bytes)};
    };
    auto fetched = fetch(config_, "update package", release.url,
                         {.on_head = [&](const net::StreamHead& head) -> Result<void> {
                              if (head.content_length && *head.content_length > config_.max_package_bytes) return too_large();
                              // Sent only once the announced size has been accepted, so a package
                              // refused for its length produces no Started event.
                              events({.kind = DownloadEvent::Kind::Started, .content_length = head.content_length});
                              return {};
                          },
                          .on_chunk = [&](std::string_view chunk) -> Result<void> {
                              // Counted before the write, so the chunk that crosses the limit is
                              // not stored. The total also appears in the log line after
                              // verification.
                              received += chunk.size();
                              if (received > config_.max_package_bytes) return too_large();
                              if (!file->write(chunk))
                                  return Error{ErrorKind::Io, fmt::format("write '{}': {}", file->path().string(),
                                                                          std::strerror(errno))};
                              events({.kind = DownloadEvent::Kind::Progress, .chunk_length = chunk.size()});
                              return {};
                          }});
    if (!fetched) return fetched.error();
    // The signature check opens the file by its path, so everything has to be flushed and closed
    // first.
    if (!file->finish())
        return Error{ErrorKind::Io, fmt::format("write '{}': {}", file->path().string(), std::strerror(errno))};
    events({.kind = DownloadEvent::Kind::Finished});

    // Nothing is unpacked before this succeeds. The check covers the finished file on disk, the
    // same one that install_package then reads.
    if (auto verified = verify_file(file->path(), *key, *signature); !verified) return verified.error();
    log_info(LOG_TARGET, "update package {} ({} bytes) verified", release.version, received);
    return install_package(file->path(), config_.install_root);
}

}  // namespace ql::platform::updater
