#pragma once
// A socket for Beast WebSocket servers that reads the frame headers a client sends as they pass,
// so a test can tell a message sent as one frame from one cut into continuation frames (the
// WebSocket stream itself hands over whole messages only). Blocking operations only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace ql::test {

// Counts shared by every connection of a server.
struct ClientFrameCounts {
    std::atomic<std::size_t> binary_messages{0};
    std::atomic<std::size_t> binary_frames{0};  // first frames and their continuations
};

// Parses the client's frame headers from the bytes read (client frames are masked; the
// payload is skipped unread).
class ClientFrameParser {
public:
    explicit ClientFrameParser(ClientFrameCounts& counts) : counts_(&counts) {}

    void take(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            if (skip_ > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
                skip_ -= n;
                data += n;
                size -= n;
                continue;
            }
            header_[have_++] = *data++;
            --size;
            if (have_ == header_size()) frame_begins();
        }
    }

private:
    std::size_t header_size() const {
        if (have_ < 2) return 2;
        const unsigned len7 = header_[1] & 0x7F;
        return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
    }

    void frame_begins() {
        const unsigned opcode = header_[0] & 0x0F;
        std::uint64_t length = header_[1] & 0x7F;
        if (length >= 126) {
            const int bytes = length == 126 ? 2 : 8;
            length = 0;
            for (int i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
        }
        if (opcode == 0x2) {
            ++counts_->binary_messages;
            ++counts_->binary_frames;
            in_binary_ = true;
        } else if (opcode == 0x0 && in_binary_) {
            ++counts_->binary_frames;
        } else if (opcode == 0x1) {
            in_binary_ = false;
        }
        skip_ = length;
        have_ = 0;
    }

    ClientFrameCounts* counts_;
    unsigned char header_[14]{};
    std::size_t have_ = 0;
    std::uint64_t skip_ = 0;
    bool in_binary_ = false;  // continuations belong to a binary message
};

class FrameTapSocket {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    FrameTapSocket(socket_type socket, ClientFrameCounts& counts) : socket_(std::move(socket)), parser_(counts) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& next_layer() noexcept { return socket_; }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        const std::size_t n = socket_.read_some(buffers, ec);
        std::size_t left = n;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); left > 0 && it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const boost::asio::mutable_buffer b = *it;
            const std::size_t part = std::min(left, b.size());
            parser_.take(static_cast<const unsigned char*>(b.data()), part);
            left -= part;
        }
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return socket_.write_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return socket_.write_some(buffers);
    }

    // The closing handshake's end, as for a plain socket.
    friend void teardown(boost::beast::role_type role, FrameTapSocket& s, boost::system::error_code& ec) {
        boost::beast::websocket::teardown(role, s.socket_, ec);
    }

private:
    socket_type socket_;
    ClientFrameParser parser_;
};

}  // namespace ql::test
