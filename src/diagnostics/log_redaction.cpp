#include "diagnostics/log_redaction.h"

#include <oniguruma.h>

#include <cctype>
#include <functional>
#include <memory>
#include <vector>

#include "platform/process/system_facts.h"

namespace ql::diagnostics {
namespace {

struct RegexFree {
    void operator()(regex_t* r) const noexcept { onig_free(r); }
};
struct RegionFree {
    void operator()(OnigRegion* r) const noexcept { onig_region_free(r, 1); }
};
using RegexPtr = std::unique_ptr<regex_t, RegexFree>;
using RegionPtr = std::unique_ptr<OnigRegion, RegionFree>;

// The text of one match, with its first group when the pattern has one.
struct Match {
    std::string_view whole;
    std::string_view group1;
};
using Replacer = std::function<std::string(const Match&)>;

struct Rule {
    RegexPtr regex;  // null when the pattern did not compile: the rule is skipped
    Replacer replace;
};

RegexPtr compile(std::string_view pattern) {
    static const bool initialised = [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        return onig_initialize(encodings, 1) == ONIG_NORMAL;
    }();
    if (!initialised) return nullptr;
    regex_t* raw = nullptr;
    OnigErrorInfo info;
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    if (onig_new(&raw, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_PERL, &info) !=
        ONIG_NORMAL)
        return nullptr;
    return RegexPtr(raw);
}

// Every non-overlapping match from left to right replaced.
std::string replace_all(const Rule& rule, std::string_view text) {
    if (!rule.regex) return std::string(text);
    RegionPtr region(onig_region_new());
    const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = begin + text.size();
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const int r = onig_search(rule.regex.get(), begin, end, begin + at, end, region.get(), ONIG_OPTION_NONE);
        if (r < 0) break;  // no match, or a matcher error: the rest stays as it is
        const auto from = static_cast<std::size_t>(region->beg[0]);
        const auto to = static_cast<std::size_t>(region->end[0]);
        Match m{text.substr(from, to - from), {}};
        if (region->num_regs > 1 && region->beg[1] >= 0)
            m.group1 = text.substr(static_cast<std::size_t>(region->beg[1]),
                                   static_cast<std::size_t>(region->end[1] - region->beg[1]));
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

const char* const SECRET_NAMES = "(?:key|api_key|apikey|token|access_token|secret|password)";

// Compiled once per process; searching shares them read-only.
struct Rules {
    std::vector<Rule> profile;  // user names in home folders
    std::vector<Rule> content;  // credentials, tokens and long base64 runs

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
        base64 = Rule{compile(R"([A-Za-z0-9+/=]{200,})"),
                      [](const Match& m) { return "[base64 " + std::to_string(m.whole.size()) + " chars]"; }};
        add(extra, R"re(([A-Za-z][A-Za-z0-9+.\-]*://)[^/\s@?#]+@)re", group_then("***@"));
        add(extra, std::string(R"re((?i)([?&])re") + SECRET_NAMES + R"re(=)[^&\s#"'<>]+)re", group_then("***"));
        add(extra, std::string(R"re((?i)(")re") + SECRET_NAMES + R"re("\s*:\s*")(?:[^"\\]|\\.)*")re",
            group_then("***\""));
        add(extra, R"re((?i)(\bAuthorization["']?\s*[:=]\s*["']?)[^\r\n"',}]+)re", group_then("***"));
    }
    Rule base64;
    std::vector<Rule> extra;  // user-info, named secrets, authorisation values
};

const Rules& rules() {
    static const Rules r;
    return r;
}

// The current home folder as a literal, for homes the /home/ rule does not cover.
std::string mask_home(std::string_view text) {
    auto home = platform::env_utf8("HOME");
    if (!home) return std::string(text);
    std::string h = *home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h.empty() || h == "/" || h.front() != '/' || h.starts_with("/home/")) return std::string(text);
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
    out = replace_all(r.base64, out);
    for (const auto& rule : r.extra) out = replace_all(rule, out);
    return out;
}

}  // namespace ql::diagnostics
