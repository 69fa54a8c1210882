#pragma once
// Turns the bytes of generated tokens into text the protocol may carry: whole UTF-8
// characters only (a character split across tokens is held back, invalid bytes become
// U+FFFD), and never any part of a stop string, which may itself span several tokens.

#include <string>
#include <string_view>
#include <vector>

namespace ql::llama_helper {

class TokenText {
public:
    explicit TokenText(std::vector<std::string> stop_strings);

    // Adds one token's bytes; returns the text that can go out now (may be empty).
    // After a stop string matched, stopped() is true and later pushes return nothing.
    std::string push(std::string_view bytes);
    // At the end of generation: what was held back (an unfinished character as U+FFFD).
    std::string finish();
    bool stopped() const { return stopped_; }

private:
    std::string release_checked();

    std::vector<std::string> stops_;
    std::string bytes_;  // an unfinished UTF-8 sequence
    std::string held_;   // valid text that may be the start of a stop string
    bool stopped_ = false;
};

// Decodes the complete part of `bytes` leniently (each maximal invalid sequence becomes
// U+FFFD) and leaves in `bytes` an unfinished sequence at its end, if any.
std::string take_complete_utf8(std::string& bytes);

}  // namespace ql::llama_helper
