// What a streaming recognition service receives from the WebSocket client: each binary send,
// whatever its size, arrives as one frame (services take one audio chunk per frame).

#include <future>

#include <gtest/gtest.h>

#include "net/websocket_client.h"
#include "support/recognition_server.h"

namespace ql::net {
namespace {

using namespace std::chrono_literals;

TEST(WebSocketFrames, EachBinarySendIsOneFrameAtTheService) {
    test::RecognitionServer server(test::streaming_recognition_service("loop-asr-realtime", "Loopback", "frames-cred"));
    const auto url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/v1/audio/realtime-asr?model=loop-asr-realtime";
    auto connection = connect_websocket({.url = url, .bearer_credential = "frames-cred"}, 10s);
    ASSERT_TRUE(connection) << connection.error().message;
    std::promise<void> ended;
    (*connection)->start([&ended](WebSocketEvent e) {
        if (e.kind == WebSocketEvent::Kind::Closed || e.kind == WebSocketEvent::Kind::Failed) ended.set_value();
    });

    // An empty chunk, 20 ms, 600 ms (the size the recording sends) and 10 s of 16 kHz PCM.
    const std::size_t sizes[] = {0, 640, 19200, 320000};
    for (std::size_t size : sizes) ASSERT_TRUE((*connection)->send_binary(std::string(size, '\0'), 5s)) << size;
    ASSERT_TRUE((*connection)->send_text(R"({"type":"end"})", 5s));
    // The service closes once it has read the end message, so every frame before it was read.
    ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(server.audio_messages(), std::size(sizes));
    EXPECT_EQ(server.audio_frames(), std::size(sizes));
}

}  // namespace
}  // namespace ql::net
