#pragma once
// A speech recognition service on 127.0.0.1 for tests that run the whole program: one address
// serves the plain HTTP routes through cpp-httplib and the streaming route through Beast.
//
//   GET  /health                       {"status":"ok"}, no credential needed
//   GET  /v1/models                    {"data": <models>, "updated_at": ...}
//   POST /v1/audio/transcriptions      multipart "file" (16 kHz 16-bit mono WAV), "model":
//                                      {"text": "voiced N.N s"}, the voiced time it heard
//   WS   /v1/audio/realtime-asr        16 kHz 16-bit PCM frames up; {"type":"partial",
//                                      "text":"hearing N.N s of speech K"} every 200 ms of
//                                      voiced audio, {"type":"final","text":"Speech number K
//                                      was heard, voiced N.N s."} after 600 ms of silence, or
//                                      at {"type":"end"}; {"type":"hb","up_ok":true} after 5 s
//                                      without a message. K counts utterances across all
//                                      connections, so no two texts are alike (see
//                                      shared_openings for texts that begin alike).
//   WS   /observe                      every final frame is also written here (a bare client)
//
// It judges voice by itself: a 20 ms window whose RMS exceeds 0.02 is voiced. Silence is
// counted in audio time, so a slow machine changes nothing but the arrival times. Requests
// that need the credential and do not carry "Bearer <credential>" are refused with 401.
//
// Faults on command, for the program's reconnects: a streaming connection dropped without a
// Close frame, HTTP 500 on a handshake, and the whole service stopped and started again on
// the same port.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::test {

struct RecognitionServerConfig {
    nlohmann::json models = nlohmann::json::array();
    std::string credential{};
    // Uploads get no answer until the server ends (a service that hangs).
    bool hang_uploads = false;
    // Streaming texts that begin alike, as consecutive utterances often do: partials
    // "voiced N.N s", finals "voiced N.N s, utterance K" (short, no sentence end), and a final
    // without a partial before it when the utterance was too short for one.
    bool shared_openings = false;
};

// One answer the service gave: a streaming message or the text of an uploaded piece.
struct RecognitionAnswer {
    std::string kind{};  // "partial", "final" or "upload"
    std::string text{};
    std::string model{};
    double piece_seconds = 0.0;                          // uploads: the piece's length
    bool answers_end = false;                            // a final sent for the end message
    std::chrono::system_clock::time_point written_at{};  // when the answer left the service
};

class RecognitionServer {
public:
    explicit RecognitionServer(RecognitionServerConfig config);
    ~RecognitionServer();
    RecognitionServer(const RecognitionServer&) = delete;
    RecognitionServer& operator=(const RecognitionServer&) = delete;

    // "http://127.0.0.1:<port>": the service address as a user enters it.
    std::string url() const;
    int port() const;

    std::vector<RecognitionAnswer> answers() const;
    // Texts of the finals and uploads, in the order they were given.
    std::vector<std::string> final_texts() const;
    // Streaming connections accepted, warm-up connections included.
    std::size_t streaming_sessions() const;
    // Binary messages the streaming sessions received, and the frames they came in (a message
    // cut into continuation frames counts each of them).
    std::size_t audio_messages() const;
    std::size_t audio_frames() const;
    // Requests and handshakes refused for a missing or wrong credential.
    std::size_t refused() const;
    // Uploads received and held without an answer (hang_uploads).
    std::size_t hanging_uploads() const;
    // Targets of the streaming handshakes, query included.
    std::vector<std::string> streaming_targets() const;

    // The open streaming connection (or the next one) is dropped without a Close frame once it
    // has taken `frames` more audio frames and is in the middle of an utterance it has shown as
    // partial text: the sentence a reconnect must not lose. Its answers written so far are sent
    // in full before the end of the stream.
    void drop_after_frames(std::size_t frames);
    // Per dropped connection, the partial text it had shown last, in order.
    std::vector<std::string> dropped_partials() const;
    // The next `count` streaming handshakes are answered with HTTP 500.
    void fail_next_upgrades(std::size_t count);
    std::size_t failed_upgrades() const;
    // Stops listening and ends every connection (uploads held by hang_uploads stay held);
    // start() listens again on the same port.
    void stop();
    void start();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A service offering one whole-file recognition model, `model_id`, named "Loopback Batch ASR".
RecognitionServerConfig batch_recognition_service(const std::string& model_id, const std::string& credential,
                                                  bool hang_uploads = false);
// A service offering one streaming recognition model, `model_id` shown as `display_name`, for
// English at 0.0001 a second.
RecognitionServerConfig streaming_recognition_service(const std::string& model_id, const std::string& display_name,
                                                      const std::string& credential);

// Seconds of voiced 20 ms windows in 16 kHz 16-bit little-endian mono PCM.
double voiced_seconds(const std::string& pcm16);
// "voiced 1.3 s": one decimal, rounded.
std::string seconds_text(const char* prefix, double seconds);

}  // namespace ql::test
