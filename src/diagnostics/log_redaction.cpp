#include "diagnostics/log_redaction.h"

#include <cctype>
#include <functional>
#include <optional>
#include <vector>

#include "platform/process/system_facts.h"
#include "platform/regex/onig_regex.h"

namespace ql::diagnostics {
namespace {

// The text of one match, with its first group when the pattern has one.
struct Match {
    std::string_view whole;
    std::string_view group1;
};
using Replacer = std::function<std::string(const Match&)>;

struct Rule {
    std::optional<platform::regex::Regex> regex;  // none when the pattern did not compile: skipped
    Replacer replace;
};

std::optional<platform::regex::Regex> compile(std::string_view pattern) {
    auto r = platform::regex::Regex::compile(pattern);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Every non-overlapping match from left to right replaced.
std::string replace_all(const Rule& rule, std::string_view text) {
    if (!rule.regex) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto found = rule.regex->search(text, at);
        if (!found) break;
        const auto [from, to] = found->whole;
        Match m{text.substr(from, to - from), {}};
        if (found->group1) m.group1 = text.substr(found->group1->begin, found->group1->end - found->group1->begin);
        out.append(text.substr(copied, from - copied));
        out += rule.replace(m);
        copied = to;
        at = to > from ? to : to + 1;
    }
    out.append(text.substr(copied));
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

Replacer fixed(std::string text) {
    return [text = std::move(text)](const Match&) { return text; };
}
Replacer group_then(std::string suffix) {
    return [suffix = std::move(suffix)](const Match& m) { return std::string(m.group1) + suffix; };
}
Replacer lower_group_then(std::string suffix) {
    return [suffix = std::move(suffix)](const Match& m) { return lower_ascii(m.group1) + suffix; };
}

constexpr std::size_t BASE64_RUN = 200;
const char* const SECRET_NAMES = "(?:key|api_key|apikey|token|access_token|secret|password)";

// Compiled once per process; searching shares them read-only.
struct Rules {
    std::vector<Rule> profile;  // user names in home folders
    std::vector<Rule> content;  // credentials and bearer tokens
    std::vector<Rule> extra;    // user-info, named secrets, authorisation values

    Rules() {
        auto add = [](std::vector<Rule>& to, const std::string& pattern, Replacer r) {
            to.push_back(Rule{compile(pattern), std::move(r)});
        };
        add(profile, R"((?i)([A-Za-z]:\\Users\\)[^\\/\s]+)", group_then("<user>"));
        add(profile, R"((/Users/)[^/\s]+)", group_then("<user>"));
        add(profile, R"((/home/)[^/\s]+)", group_then("<user>"));

        add(content, R"((?i)\b(ql-)[A-Za-z0-9_\-]{6,})", lower_group_then("***"));
        add(content, R"((?i)\b(sk-)[A-Za-z0-9_\-]{6,})", lower_group_then("***"));
        add(content, R"((?i)\bBearer\s+[A-Za-z0-9._~+/=\-]{6,})", fixed("Bearer ***"));
        // Anchored on "://", which the matcher finds fast; the scheme before it stays.
        add(extra, R"re((://)[^/\s@?#]+@)re", group_then("***@"));
        add(extra, std::string(R"re((?i)([?&])re") + SECRET_NAMES + R"re(=)[^&\s#"'<>]+)re", group_then("***"));
        add(extra, std::string(R"re((?i)(")re") + SECRET_NAMES + R"re("\s*:\s*")(?:[^"\\]|\\.)*")re",
            group_then("***\""));
        add(extra, R"re((?i)(\bAuthorization["']?\s*[:=]\s*["']?)[^\r\n"',}]+)re", group_then("***"));
    }
};

const Rules& rules() {
    static const Rules r;
    return r;
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Each maximal run of 200 or more base64 characters, which is what the leftmost-longest
// pattern [A-Za-z0-9+/=]{200,} takes; scanned by hand because a matcher retries that class
// at every position of every word.
std::string mask_base64_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_base64_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_base64_char(text[end])) ++end;
        if (end - i >= BASE64_RUN) out += "[base64 " + std::to_string(end - i) + " chars]";
        else out.append(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// The current home folder as a literal, for homes the /home/ rule does not cover.
std::string mask_home(std::string_view text) {
    auto home = platform::env_utf8("HOME");
    if (!home) return std::string(text);
    std::string h = *home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    const bool covered = h == "/home" || h.starts_with("/home/");  // the /home/ rule masks it
    if (h.empty() || h == "/" || h.front() != '/' || covered) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    for (auto at = text.find(h); at != std::string_view::npos; at = text.find(h, at)) {
        const std::size_t after = at + h.size();
        // Only the whole folder name: /tmp/ab must not take /tmp/abc apart.
        if (after < text.size() && text[after] != '/' && text[after] != '"' && text[after] != '\'' &&
            !std::isspace(static_cast<unsigned char>(text[after]))) {
            at = after;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out += '~';
        copied = at = after;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string mask_home_paths(std::string_view text) {
    std::string out = mask_home(text);
    for (const auto& rule : rules().profile) out = replace_all(rule, out);
    return out;
}

std::string redact_log_text(std::string_view text) {
    const auto& r = rules();
    std::string out = mask_home(text);
    for (const auto& rule : r.content) out = replace_all(rule, out);
    for (const auto& rule : r.profile) out = replace_all(rule, out);
    out = mask_base64_runs(out);
    for (const auto& rule : r.extra) out = replace_all(rule, out);
    return out;
}

}  // namespace ql::diagnostics
