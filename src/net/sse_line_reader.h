#pragma once
// Cuts a server-sent-event body into lines as its chunks arrive: bytes wait in a buffer
// until their line feed comes, so a line or a multi-byte character split across chunks is
// handed over whole. A line longer than the limit fails the stream.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ql::net {

class SseLineReader {
public:
    // What the line handler asks of the reader.
    enum class Next { Continue, Stop };
    enum class Outcome { Continue, Stopped, LineTooLong };

    explicit SseLineReader(std::size_t max_line) : max_line_(max_line) {}

    // Hands each complete line (without its line feed, raw bytes) to on_line, in order.
    Outcome feed(std::string_view chunk, const std::function<Next(std::string_view line)>& on_line);

    // Bytes after the last line feed, which a body that ends leaves unused.
    std::string_view pending() const { return buffer_; }

private:
    std::size_t max_line_;
    std::string buffer_;
};

}  // namespace ql::net
