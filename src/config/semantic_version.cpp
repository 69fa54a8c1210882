/*
 * Splits a version text into three numbers and two optional tails, and writes it back in the same
 * order. parse strips the tails from the right end first, so that only the dotted core reaches
 * number, which refuses whatever is not a plain decimal.
 */
#include "config/semantic_version.h"

#include <charconv>
#include <stdexcept>

namespace ql::config {
namespace {

std::uint64_t number(std::string_view part, std::string_view whole) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
        throw std::invalid_argument("not a semantic version: '" + std::string(whole) + "'");
    return v;
}

}  // namespace

SemanticVersion SemanticVersion::parse(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    // Build is cut off first because it may hold a dash: "1.2.3+a-b" has build "a-b" and no
    // pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = core.substr(plus + 1);
        core = core.substr(0, plus);
        if (v.build.empty()) throw std::invalid_argument("not a semantic version: '" + std::string(text) + "'");
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = core.substr(dash + 1);
        core = core.substr(0, dash);
        if (v.pre_release.empty()) throw std::invalid_argument("not a semantic version: '" + std::string(text) + "'");
    }
    auto d1 = core.find('.');
    // Without the npos check, d1 + 1 would wrap to 0 and search from the start.
    auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) throw std::invalid_argument("not a semantic version: '" + std::string(text) + "'");
    v.major = number(core.substr(0, d1), text);
    v.minor = number(core.substr(d1 + 1, d2 - d1 - 1), text);
    v.patch = number(core.substr(d2 + 1), text);
    return v;
}

std::string SemanticVersion::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) s += "-" + pre_release;
    if (!build.empty()) s += "+" + build;
    return s;
}

}  // namespace ql::config
