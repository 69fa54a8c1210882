/*
 * Splits a WebSocket address into the parts the connection and the upgrade request need, and
 * builds the Host header value from them. The parser cuts views out of the caller's text, from
 * scheme to authority to path and query, and copies the pieces into the result. The first failed
 * check decides the error, so the order of the checks is part of the behaviour.
 */
#include "net/websocket_url.h"

#include <charconv>

#include <fmt/format.h>

#include "net/websocket_client.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::net {
namespace {

Error not_a_uri(std::string_view why) {
    // Stops the build if the message text no longer begins with the prefix that the client header
    // publishes.
    static_assert(message_keys::WS_INVALID_ADDRESS.text.starts_with(WS_INVALID_ADDRESS_PREFIX));
    return keyed_error(ErrorKind::InvalidInput, message_keys::WS_INVALID_ADDRESS, {{"url", std::string(why)}});
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters a URI may hold literally (RFC 3986 reserved and unreserved, and '%').
bool is_uri_char(char c) {
    if (is_alpha(c) || is_digit(c)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string WebSocketUrl::host_header() const {
    // A host containing a colon is taken as IPv6 and gets its brackets back: host ::1 with
    // explicit port 8443 gives [::1]:8443.
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return explicit_port ? fmt::format("{}:{}", h, port) : h;
}

Result<WebSocketUrl> parse_websocket_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return not_a_uri("relative URL without a scheme");
    const std::string_view scheme = url.substr(0, colon);
    if (!is_alpha(scheme[0])) return not_a_uri("invalid scheme");
    for (char c : scheme)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return not_a_uri("invalid scheme");
    for (char c : url)
        if (!is_uri_char(c)) return not_a_uri(fmt::format("invalid character {:#04x} in URI", static_cast<unsigned char>(c)));

    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return Error{ErrorKind::InvalidInput, "URL has no host"};
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path_and_more = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    // Drops the user info before the port is looked for; otherwise user:x@h would split at the
    // first part's colon into host user.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    WebSocketUrl out;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return not_a_uri("invalid IPv6 address");
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return not_a_uri("invalid port number");
            port_text = after.substr(1);
            out.explicit_port = true;
        }
    } else {
        const auto port_colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, port_colon));
        if (port_colon != std::string_view::npos) {
            port_text = authority.substr(port_colon + 1);
            out.explicit_port = true;
        }
    }
    if (out.explicit_port) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The whole text must be a number in range: 80x stops early, 70000 parses but exceeds
        // 65535, and a bare trailing colon leaves the text empty. All three are refused.
        if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || value > 65535)
            return not_a_uri("invalid port number");
        out.port = static_cast<std::uint16_t>(value);
    }
    // An authority of :80 or [] ends up here, since port and brackets are already stripped.
    if (out.host.empty()) return Error{ErrorKind::InvalidInput, "URL has no host"};

    // Schemes compare without case, so WSS is accepted. This check follows the host check, so an
    // http address with an empty host reports the missing host, not the scheme.
    const std::string scheme_lower = lower(scheme);
    if (scheme_lower != "ws" && scheme_lower != "wss")
        return Error{ErrorKind::Unsupported,
                     fmt::format("{}unsupported URL scheme '{}'", WS_CONNECT_FAILED_PREFIX, scheme)};
    out.tls = scheme_lower == "wss";
    if (!out.explicit_port) out.port = out.tls ? 443 : 80;

    std::string_view target = path_and_more.substr(0, path_and_more.find('#'));
    // The request target must start with a path: ?x=1#f loses its fragment and becomes /?x=1, and
    // an empty rest becomes /.
    out.target = target.empty() || target[0] == '?' ? "/" + std::string(target) : std::string(target);
    return out;
}

}  // namespace ql::net
