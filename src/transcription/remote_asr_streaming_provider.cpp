#include "transcription/remote_asr_streaming_provider.h"

#include <cmath>
#include <exception>
#include <thread>
#include <variant>

#include "common/log.h"
#include "transcription/task_handle.h"
#include "shared/session_state.h"
#include "transcription/recording_pause_query.h"
#include "runtime/named_thread.h"
#include "shared/ids.h"
#include "shared/recognition_texts.h"
#include "shared/text_utils.h"
#include "transcription/remote_asr_provider.h"
#include "transcription/resend_buffer.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "transcription/streaming_connection.h"
#include "transcription/streaming_messages.h"
#include "transcription/streaming_reconnect.h"
#include "transcription/voice_rms.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::remote_asr_streaming_provider";
constexpr float VOICE_RMS = 0.01f;
constexpr std::chrono::milliseconds FORWARD_SLICE{100};

using Clock = runtime::Clock;
using TimePoint = runtime::TimePoint;
using Socket = std::unique_ptr<net::WebSocketConnection>;

struct ChunkArrived {
    audio::AudioChunk chunk;
};
struct InputEnded {};
struct SocketEvent {
    std::uint64_t connection = 0;
    net::WebSocketEvent event;
};
using SessionEvent = std::variant<ChunkArrived, InputEnded, SocketEvent>;

double seconds(runtime::Duration d) { return std::chrono::duration<double>(d).count(); }

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}


class StreamingSession {
public:
    StreamingSession(const RemoteAsrStreamingProvider& provider, dispatch::AppHandle& app,
                     const StreamingSessionConfig& config)
        : provider_(provider),
          app_(app),
          config_(config),
          clock_(*config.clock),
          resend_(config.resend_capacity),
          flow_(clock_, config.translation ? *config.translation : default_flow_translation()) {
        auto [tx, rx] = runtime::make_channel<SessionEvent>();
        inbox_tx_ = std::move(tx);
        inbox_ = std::move(rx);
    }

    // The channel reader: forwards each chunk, then the end of input, into the inbox.
    std::jthread start_reader(runtime::Receiver<audio::AudioChunk> chunks) {
        return runtime::spawn_named_thread(
            "asr-ws-chunks", [chunks = std::move(chunks), tx = inbox_tx_](std::stop_token stop) mutable {
                while (!stop.stop_requested()) {
                    auto got = chunks.receive_for(FORWARD_SLICE);
                    if (got.timed_out()) continue;
                    if (got.closed()) {
                        (void)tx.send(InputEnded{});
                        return;
                    }
                    if (!tx.send(ChunkArrived{std::move(*got)})) return;
                }
            });
    }

    void run() {
        try {
            while (!given_up() && connect_and_stream()) {
            }
            flow_.close_active_unit(app_);
        } catch (...) {
            // The page must not go on showing recognition as running: the final status goes
            // out before the failure travels up to the live task's guard.
            log_error(LOG_TARGET, "远程流式 ASR 会话异常终止");
            emit_transcription_status(app_, false, "unavailable");
            throw;
        }
        log_info(LOG_TARGET, "🌐 远程流式 ASR 会话结束");
        emit_transcription_status(app_, false, end_reason_);
    }

private:
    // The stop gave the session up: it closes its connection and says nothing more.
    static bool given_up() { return task_given_up(); }

    // One connection attempt and, when it opens, its whole life. False: the session ends.
    bool connect_and_stream() {
        std::string base_text;
        auto socket = attempt_connection(base_text);
        if (!socket) {
            const TimePoint failed_at = clock_.now();
            log_warn(LOG_TARGET, "远程流式 ASR 连接失败: {}", socket.error().message);
            if (names_credential_refusal(socket.error().message)) {
                log_warn(LOG_TARGET, "远程流式 ASR 因配置/鉴权类错误终止，不重连（重连必然再失败）");
                emit_credential_refused(app_, socket.error().message);
                end_reason_ = "config";
                return false;
            }
            return reconnect_after_failure(socket.error().message, nullptr, failed_at);
        }
        ever_connected_ = true;
        log_info(LOG_TARGET, "🌐 远程流式 ASR WebSocket 已连接: {}", base_text);
        Socket live = std::move(*socket);
        const std::uint64_t id = ++connection_id_;
        live->start([tx = inbox_tx_, id](net::WebSocketEvent e) mutable { (void)tx.send(SocketEvent{id, std::move(e)}); });

        const bool resent = resend_.send_all([&](const audio::AudioChunk& chunk) {
            return live->send_binary(resample_to_16k(chunk.data, chunk.sample_rate), config_.send_bound).has_value();
        });
        if (!resent) {
            const TimePoint failed_at = clock_.now();
            log_warn(LOG_TARGET, "远程流式 ASR 补发缓冲音频失败，连接已断");
            return reconnect_after_failure("补发缓冲音频失败", &live, failed_at);
        }

        const bool streak_open = warnings_.first_failure_at.has_value();
        consecutive_failures_ = 0;
        warnings_ = {};
        if (!streak_open) emit_transcription_status(app_, true, "");
        begin_connection(streak_open);
        stream(*live, id);
        // The next connection's text starts from nothing; what this one showed stays as lines.
        flow_.restart_text(app_);
        return finish_connection(live);
    }

    Result<Socket> attempt_connection(std::string& base_text) {
        const auto base = shared::remote_service_api_base();
        if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NO_ADDRESS, {});
        base_text = *base;
        auto read = database::remote_service_credential();
        if (!read) return std::move(read).error();
        const std::string credential = std::move(*read);
        const std::string session_id = shared::current_session_id();
        const bool free = shared::AUDIO_TEST_ACTIVE.load();
        auto socket = connect_streaming_socket(*base, provider_.model(), credential, provider_.language(), session_id,
                                               free, config_.connect_limit);
        if (!socket && socket.error().kind == ErrorKind::Timeout)
            return keyed_error(
                ErrorKind::Timeout, message_keys::CONNECT_TIMEOUT,
                {{"s", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(config_.connect_limit).count())}});
        return socket;
    }

    // The failure rule after a failed attempt or a failed re-send. False: given up. The
    // back-off counts from `failed_at`, so the time a Close takes is part of it.
    bool reconnect_after_failure(const std::string& text, Socket* socket, TimePoint failed_at) {
        auto plan = plan_reconnect(consecutive_failures_, input_closed_, ever_connected_);
        if (!plan) {
            emit_reconnect_failed(app_, consecutive_failures_ + 1, ever_connected_, input_closed_);
            return false;  // the socket, if any, goes without a Close frame
        }
        consecutive_failures_ = plan->attempt;
        emit_reconnect_warning(text);
        if (socket) close_bounded(*socket);
        wait_backoff_buffering(failed_at, plan->delay);
        return true;
    }

    void emit_reconnect_warning(const std::string& text) {
        std::int64_t streak_seconds = 0;
        auto code = warnings_.next(clock_.now(), config_.warning_spacing, streak_seconds);
        if (!code) return;
        log_warn(LOG_TARGET, "远程流式 ASR 断线 {}s，仍在自动重连（录音未中断）：{}", streak_seconds, text);
        if (streak_seconds == 0) emit_transcription_status(app_, false, "reconnecting");
        emit_streaming_warning(app_, *code, "");
    }

    void close_bounded(Socket& socket) {
        if (!socket) return;
        (void)socket->send_close(config_.close_bound);
        socket.reset();
    }

    // Moves arriving chunks into the resend buffer until the delay has passed; returns at
    // once when the audio has ended.
    void wait_backoff_buffering(TimePoint from, std::chrono::milliseconds delay) {
        if (input_closed_) return;
        const auto scaled = std::chrono::duration_cast<runtime::Duration>(delay * config_.backoff_scale);
        const TimePoint deadline = from + scaled;
        while (!given_up()) {
            auto got = inbox_.receive_until(deadline, clock_);
            if (!got) return;
            if (auto* c = std::get_if<ChunkArrived>(&*got)) {
                note_chunk(c->chunk);
                keep_for_resend(std::move(c->chunk));
            } else if (std::holds_alternative<InputEnded>(*got)) {
                input_closed_ = true;
                return;
            }
            // frames of an earlier connection: ignored
        }
    }

    // Once per chunk, as it leaves the inbox: a chunk sent again after a reconnect is the
    // same stretch of the recording.
    void note_chunk(const audio::AudioChunk& chunk) { flow_.note_audio(chunk.data, chunk.sample_rate, chunk.position); }

    void keep_for_resend(audio::AudioChunk chunk) { resend_.keep(std::move(chunk)); }

    void begin_connection(bool running_pending) {
        const TimePoint now = clock_.now();
        conn_ = ConnectionState{};
        conn_.started_at = now;
        conn_.last_heartbeat_log_at = now;
        conn_.last_frame_at = now;
        conn_.running_pending = running_pending;
    }

    // The streaming loop of one connection; returns when it has ended, with conn_.broken
    // telling whether a reconnect decision is due.
    void stream(net::WebSocketConnection& socket, std::uint64_t id) {
        TimePoint next_tick = clock_.now() + config_.tick_period;
        TimePoint drain_deadline{};
        while (true) {
            if (input_closed_ && !conn_.end_sent) {
                conn_.end_sent = true;
                (void)socket.send_text(std::string(STREAMING_END_MESSAGE), config_.send_bound);
                drain_deadline = clock_.now() + config_.drain_limit;
            }
            auto got = inbox_.receive_until(conn_.end_sent ? drain_deadline : next_tick, clock_);
            if (given_up()) {
                conn_.broken = false;
                return;
            }
            if (!got) {
                if (conn_.end_sent) return;  // drained: a normal end
                next_tick += config_.tick_period;
                if (next_tick <= clock_.now()) next_tick = clock_.now() + config_.tick_period;
                flow_.tick(app_);
                const auto silent = clock_.now() - conn_.last_frame_at;
                if (silent >= config_.silent_limit) {
                    log_warn(LOG_TARGET, "远程流式 ASR 超过 {:.1f}s 未收到任何下行帧（含网关心跳），判定连接假死，主动断开重连",
                             seconds(silent));
                    conn_.broken = true;
                    return;
                }
                continue;
            }
            if (auto* c = std::get_if<ChunkArrived>(&*got)) {
                note_chunk(c->chunk);
                if (!on_chunk(socket, std::move(c->chunk))) return;
            } else if (std::holds_alternative<InputEnded>(*got)) {
                input_closed_ = true;
            } else {
                auto& e = std::get<SocketEvent>(*got);
                if (e.connection != id) continue;
                if (!on_socket_event(e.event)) return;
            }
        }
    }

    // False when the send failed and the connection is broken.
    bool on_chunk(net::WebSocketConnection& socket, audio::AudioChunk chunk) {
        if (!chunk.data.empty()) {
            flow_.audio_time = chunk.timestamp;
            if (voice_rms(chunk.data) > VOICE_RMS) flow_.last_voice_time = chunk.timestamp;
        }
        std::string frame = resample_to_16k(chunk.data, chunk.sample_rate);
        const std::size_t frame_bytes = frame.size();
        if (!socket.send_binary(std::move(frame), config_.send_bound)) {
            log_warn(LOG_TARGET, "远程流式 ASR 发送音频失败，连接已断（将走重连）");
            conn_.broken = true;
            keep_for_resend(std::move(chunk));
            return false;
        }
        ++conn_.chunks_sent;
        if (conn_.chunks_sent >= 3 && conn_.running_pending) {
            conn_.running_pending = false;
            emit_transcription_status(app_, true, "");
        }
        if (conn_.chunks_sent == 1) log_info(LOG_TARGET, "🎙️ 远程流式 ASR 开始上行音频（首块 {} 字节）", frame_bytes);
        heartbeat_log();
        return true;
    }

    void heartbeat_log() {
        const TimePoint now = clock_.now();
        const auto quiet = now - (conn_.last_text_at ? *conn_.last_text_at : conn_.started_at);
        const auto since_heartbeat = now - conn_.last_heartbeat_log_at;
        if (quiet >= config_.no_text_warning) {
            if (!conn_.stall_warned) {
                conn_.stall_warned = true;
                log_warn(LOG_TARGET, "⚠️ 远程流式 ASR 上游已 {:.0f}s 未返回文本（已发音频 {} 块，连接仍存活）", seconds(quiet),
                         conn_.chunks_sent);
            }
            if (since_heartbeat >= config_.stalled_heartbeat_period) {
                conn_.last_heartbeat_log_at = now;
                log_info(LOG_TARGET, "💓 远程流式 ASR 心跳（无文本 {:.0f}s）：已发音频 {} 块 / 已收文本 {} 条", seconds(quiet),
                         conn_.chunks_sent, conn_.texts_received);
            }
        } else if (since_heartbeat >= config_.heartbeat_period) {
            conn_.last_heartbeat_log_at = now;
            const std::string last = conn_.last_text_at ? fmt::format("{:.1f}s", seconds(now - *conn_.last_text_at))
                                                        : std::string("从未收到");
            log_info(LOG_TARGET, "💓 远程流式 ASR 心跳：已发音频 {} 块 / 已收文本 {} 条 / 距上次文本 {}", conn_.chunks_sent,
                     conn_.texts_received, last);
        }
    }

    // False when the connection ended.
    bool on_socket_event(const net::WebSocketEvent& e) {
        conn_.last_frame_at = clock_.now();
        switch (e.kind) {
            case net::WebSocketEvent::Kind::Text:
                if (auto m = parse_streaming_message(e.data)) on_message(*m);
                return true;
            case net::WebSocketEvent::Kind::Closed:
                conn_.broken = !input_closed_;
                return false;
            case net::WebSocketEvent::Kind::Failed:
                log_warn(LOG_TARGET, "远程流式 ASR 读失败: {}", e.data);
                conn_.broken = !input_closed_;
                return false;
            default:
                return true;  // Pongs go out from the connection itself
        }
    }

    void on_message(const StreamingMessage& m) {
        if (m.type == "partial" || m.type == "final") {
            const TimePoint now = clock_.now();
            conn_.text_seen = true;
            ++conn_.texts_received;
            const std::size_t n = char_count(m.text);
            if (!conn_.first_text_at) {
                conn_.first_text_at = now;
                log_info(LOG_TARGET, "🎯 远程流式 ASR 首字延迟 {:.2f}s（WS 连上→首条文本，{} 字）",
                         seconds(now - conn_.started_at), n);
            }
            conn_.last_text_at = now;
            conn_.stall_warned = false;
            if (conn_.running_pending) {
                conn_.running_pending = false;
                emit_transcription_status(app_, true, "");
            }
            log_info(LOG_TARGET, "📝 远程流式 ASR 收到 {}（t+{:.2f}s，{} 字，本会话第 {} 条）", m.type,
                     seconds(now - conn_.started_at), n, conn_.texts_received);
            const bool final = m.type == "final";
            flow_.on_result(app_, m.text, final, final);
        } else if (m.type == "warning") {
            log_warn(LOG_TARGET, "远程流式 ASR 网关提示 code={} message={}", m.code, m.message);
            emit_streaming_warning(app_, m.code, m.message);
        } else if (m.type == "error") {
            log_warn(LOG_TARGET, "远程流式 ASR 网关错误: code={} message={}", m.code, m.message);
            emit_streaming_warning_text(app_, m.message);
            const auto c = classify_gateway_error(provider_.model(), m.code, m.message);
            if (c.billing && !conn_.stop_billing) log_warn(LOG_TARGET, "远程流式 ASR 终结判定：积分不足（code=billing）");
            if (c.config && !conn_.stop_config)
                log_warn(LOG_TARGET, "远程流式 ASR 终结判定：配置/鉴权类错误（code=config），不再重连");
            if (c.param && !conn_.stop_param)
                log_warn(LOG_TARGET, "远程流式 ASR 终结判定：参数类错误（code=param），不再重连");
            conn_.stop_billing = conn_.stop_billing || c.billing;
            conn_.stop_config = conn_.stop_config || c.config;
            conn_.stop_param = conn_.stop_param || c.param;
        } else if (m.type == "hb") {
            if (m.up_ok == false)
                log_warn(LOG_TARGET, "网关心跳报告上游长时间无帧（up_idle={}ms）—— 仅记录", m.up_idle_ms);
        }
    }

    // The end of a connection. True: reconnect (the back-off has been waited).
    bool finish_connection(Socket& socket) {
        const TimePoint ended_at = clock_.now();
        if (!conn_.broken) {
            close_bounded(socket);
            return false;
        }
        if (conn_.stop_billing || conn_.stop_param || conn_.stop_config) {
            if (conn_.stop_billing) log_warn(LOG_TARGET, "远程流式 ASR 因积分不足终止，不重连");
            if (conn_.stop_param) log_warn(LOG_TARGET, "远程流式 ASR 因上游参数错误终止，不重连（重连必然再失败）");
            if (conn_.stop_config) log_warn(LOG_TARGET, "远程流式 ASR 因配置/鉴权类错误终止，不重连（重连必然再失败）");
            end_reason_ = conn_.stop_billing ? "credits" : "config";
            close_bounded(socket);
            return false;
        }
        const auto lived = ended_at - conn_.started_at;
        if (conn_.chunks_sent == 0 && !conn_.text_seen && lived >= config_.zero_byte_min) {
            const bool paused = config_.recording_paused ? config_.recording_paused()
                                                         : recording_is_paused();
            if (!paused) {
                ++zero_byte_sessions_;
                log_warn(LOG_TARGET,
                         "远程流式 ASR 零字节会话（连续第 {} 个：本会话存活 {:.0f}s 未发出任何音频块）——本地采集疑似断流",
                         zero_byte_sessions_, seconds(lived));
            }
        }
        if (conn_.chunks_sent > 0 || conn_.text_seen) zero_byte_sessions_ = 0;
        if (zero_byte_sessions_ >= config_.zero_byte_limit) {
            log_warn(LOG_TARGET, "连续 {} 个零字节会话，判定本地音频采集断流：停止重连并提示用户（录音文件仍在保存）",
                     zero_byte_sessions_);
            emit_audio_feed_dead(app_);
            end_reason_ = "audio_stalled";
            close_bounded(socket);
            return false;
        }
        auto plan = plan_reconnect(consecutive_failures_, input_closed_, ever_connected_);
        if (!plan) {
            emit_reconnect_failed(app_, consecutive_failures_ + 1, ever_connected_, input_closed_);
            close_bounded(socket);
            return false;
        }
        consecutive_failures_ = plan->attempt;
        log_warn(LOG_TARGET, "远程流式 ASR 会话中断，{}ms 后重连（本轮第 {} 次，录音未中断）…", plan->delay.count(),
                 plan->attempt);
        emit_reconnect_warning("会话中断");
        close_bounded(socket);
        wait_backoff_buffering(ended_at, plan->delay);
        return true;
    }

    struct ConnectionState {
        TimePoint started_at{};
        std::uint64_t chunks_sent = 0;
        std::uint64_t texts_received = 0;
        bool text_seen = false;
        std::optional<TimePoint> first_text_at, last_text_at;
        TimePoint last_heartbeat_log_at{};
        TimePoint last_frame_at{};
        bool stall_warned = false;
        bool running_pending = false;
        bool end_sent = false;
        bool broken = false;
        bool stop_billing = false, stop_param = false, stop_config = false;
    };

    const RemoteAsrStreamingProvider& provider_;
    dispatch::AppHandle& app_;
    const StreamingSessionConfig& config_;
    const Clock& clock_;
    runtime::Sender<SessionEvent> inbox_tx_;
    runtime::Inbox<SessionEvent> inbox_;

    bool input_closed_ = false;
    bool ever_connected_ = false;
    std::uint32_t consecutive_failures_ = 0;
    ReconnectWarnings warnings_;
    ResendBuffer resend_;
    std::uint32_t zero_byte_sessions_ = 0;
    std::string end_reason_ = "ended";
    StreamingFlow flow_;
    ConnectionState conn_;
    std::uint64_t connection_id_ = 0;
};

}  // namespace

RemoteAsrStreamingProvider::RemoteAsrStreamingProvider(std::string endpoint, std::string model,
                                                       std::optional<std::string> language)
    : endpoint_(std::move(endpoint)), model_(std::move(model)), language_(language.value_or("")) {
    while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

TranscribeOutcome RemoteAsrStreamingProvider::transcribe(std::vector<float>, std::optional<std::string>) {
    return engine_failed(keyed_error(ErrorKind::Internal, message_keys::STREAMING_WRONG_PATH, {}));
}

bool RemoteAsrStreamingProvider::is_available() { return shared::remote_endpoint_configured(); }

std::string_view RemoteAsrStreamingProvider::name() const { return shared::REMOTE_ASR_STREAMING_PROVIDER_NAME; }

void run_streaming(std::shared_ptr<RemoteAsrStreamingProvider> provider, dispatch::AppHandle& app,
                   runtime::Receiver<audio::AudioChunk> chunks, StreamingSessionConfig config) {
    // The named thread's own guard would swallow a failure; it is carried out to the caller.
    std::exception_ptr failure;
    auto session = runtime::spawn_named_thread("remote-asr-ws", [&, chunks = std::move(chunks)]() mutable {
        try {
            StreamingSession s(*provider, app, config);
            // Declared after the session so it stops (and drops the chunk receiver) first.
            std::jthread reader = s.start_reader(std::move(chunks));
            s.run();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    session.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ql::transcription
