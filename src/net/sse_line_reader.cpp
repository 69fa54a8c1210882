/*
 * Appends each chunk to the buffer, hands out the lines completed so far and erases them in one
 * step at the end, so the view given to the handler is valid only during its call.
 */
#include "net/sse_line_reader.h"

namespace ql::net {

SseLineReader::Outcome SseLineReader::feed(std::string_view chunk,
                                           const std::function<Next(std::string_view line)>& on_line) {
    buffer_.append(chunk);
    std::size_t from = 0;
    Outcome outcome = Outcome::Continue;
    for (;;) {
        const auto nl = buffer_.find('\n', from);
        if (nl == std::string::npos) break;
        if (nl - from > max_line_) {
            outcome = Outcome::LineTooLong;
            break;
        }
        const std::string_view line(buffer_.data() + from, nl - from);
        from = nl + 1;
        if (on_line(line) == Next::Stop) {
            outcome = Outcome::Stopped;
            break;
        }
    }
    buffer_.erase(0, from);
    // The unfinished tail counts too: with a limit of 10, 11 bytes without a line feed fail.
    if (outcome == Outcome::Continue && buffer_.size() > max_line_) outcome = Outcome::LineTooLong;
    return outcome;
}

}  // namespace ql::net
