#pragma once
// Regular expressions on Oniguruma (Perl syntax, UTF-8, Unicode classes and word
// boundaries), for large texts where std::regex is too slow. The library is loaded on
// first use and its symbols stay private to this layer.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace ql::platform::regex {

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct MatchSpans {
    Span whole;
    std::optional<Span> group1;  // none when the pattern has no group or it took no part
};

// A compiled pattern. Searching is thread-safe: compiled patterns are only read.
class Regex {
public:
    // Fails when the library cannot be loaded or the pattern does not compile.
    static Result<Regex> compile(std::string_view pattern);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // The leftmost match that starts at or after byte `from`; none without one.
    std::optional<MatchSpans> search(std::string_view text, std::size_t from) const;

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::platform::regex
