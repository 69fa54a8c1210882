/*
 * Runs live recognition over a channel of audio chunks in nested tasks: a guard task joins an
 * inner one and reports its abnormal end as an event. The inner task builds a provider if none was
 * given, and the provider's name selects the local streaming loop, the remote streaming session or
 * a serial chunk worker. Spawning starts numbering anew; respawning aligns the counters and
 * carries on. The tasks hold the app by reference, so it must outlive them. Once a task is given
 * up, the events emitted here are withheld.
 */
#include "transcription/live_transcription.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "transcription/task_handle.h"
#include "translation/translation_state.h"
#include "transcription/live_provider.h"
#include "transcription/local_streaming_loop.h"
#include "transcription/remote_asr_streaming_provider.h"
#include "transcription/streaming_flow.h"
#include "transcription/transcription_worker.h"
#include "transcription/x_asr_provider.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {

namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::worker";

using nlohmann::ordered_json;
using audio::AudioChunk;


// Dispatcher of the chunk engines: pieces go to one worker in arrival order; at the end of
// input the counts show whether any piece was lost.
void run_chunk_mode(dispatch::AppHandle& app, runtime::Receiver<AudioChunk> input,
                    std::shared_ptr<TranscriptionProvider> provider) {
    auto& events = app.events();
    auto [work_tx, work_rx] = runtime::make_channel<AudioChunk>();
    WorkerContext ctx;
    ctx.app = &app;
    ctx.provider = std::move(provider);
    ctx.work = std::move(work_rx);
    ctx.worker_id = 0;
    // These handles are copied before the context moves into the worker, so that dispatcher and
    // worker share the same counters and flag.
    const auto queued = ctx.chunks_queued;
    const auto completed = ctx.chunks_completed;
    const auto input_finished = ctx.input_finished;

    log_info(LOG_TARGET, "📊 Starting {} transcription worker (serial mode)", 1);
    std::vector<TaskHandle> workers;
    auto worker_ctx = std::make_shared<WorkerContext>(std::move(ctx));
    // The closure moves the context out of its holder, so it can run just once.
    workers.push_back(spawn_task("ql-asr-worker", [worker_ctx] { transcription_worker(std::move(*worker_ctx)); }));

    bool worker_gone = false;
    while (!worker_gone) {
        // An empty result means the end of input and is the normal way out of this loop.
        auto chunk = input.receive();
        if (!chunk) break;
        if (task_given_up()) break;  // the stop gave up on the rest
        // Counts are of pieces, not of incoming chunks: two chunks split into 3 and 1 make 4
        // queued.
        for (auto& piece : split_long_chunk(*chunk)) {
            // Counting after the send would let the worker finish a piece before it was counted,
            // and completed could briefly exceed queued. A piece whose send fails stays counted,
            // so it shows up as lost in the final comparison.
            const auto n = queued->fetch_add(1) + 1;  // counted before it is sent
            log_info(LOG_TARGET, "📥 Dispatching chunk {} to workers (total queued: {})", piece.chunk_id, n);
            if (!work_tx.send(std::move(piece))) {
                log_error(LOG_TARGET, "❌ Failed to send chunk to workers - this should not happen!");
                // The break below leaves just the piece loop; this flag ends the outer one.
                worker_gone = true;
                break;
            }
        }
    }

    // Set before the sender is closed, so a worker that sees the queue end finds the flag already
    // raised.
    input_finished->store(true);
    { auto closing = std::move(work_tx); }  // the worker ends once it has drained the queue
    const auto total = queued->load();
    log_info(LOG_TARGET, "📭 Input finished with {} total chunks queued.", total);
    if (!task_given_up())
        events.emit("transcription-queue-complete",
                ordered_json{{"total_chunks", total},
                             {"message", fmt::format("{} chunks queued for processing - waiting for completion", total)}});

    // The joins must come before the counts are compared, since pieces still being recognised
    // would otherwise look lost.
    for (std::size_t i = 0; i < workers.size(); ++i) {
        if (auto failure = workers[i].join()) log_error(LOG_TARGET, "❌ Worker {} panicked: {}", i, *failure);
        else log_info(LOG_TARGET, "✅ Worker {} completed successfully", i);
    }

    const auto q = queued->load();
    const auto c = completed->load();
    // Tested first because unfinished pieces are expected after giving up and must not be
    // announced as loss. Otherwise 12 queued and 10 completed are reported as 2 lost.
    if (task_given_up()) {
        log_warn(LOG_TARGET, "⏹️ Transcription task was given up at stop: {} queued, {} completed", q, c);
    } else if (q != c) {
        log_error(LOG_TARGET, "❌ Chunk loss detected: {} queued, {} completed", q, c);
        events.emit("transcript-chunk-loss-detected",
                    ordered_json{{"chunks_queued", q},
                                 {"chunks_completed", c},
                                 {"chunks_lost", q - c},
                                 {"message", "Some transcript chunks may have been lost during shutdown"}});
    } else {
        log_info(LOG_TARGET, "🎉 ALL {} chunks processed successfully - ZERO chunks lost!", c);
    }
    log_info(LOG_TARGET, "✅ Transcription task completed");
}

}  // namespace

void start_transcription(dispatch::AppHandle& app, runtime::Receiver<AudioChunk> input,
                         std::shared_ptr<TranscriptionProvider> provider, bool fresh_start) {
    log_info(LOG_TARGET, "🚀 Starting transcription task with Sherpa-ONNX");
    // A respawn skips this, so translation state and numbering carry on from the part of the
    // session before the switch.
    if (fresh_start) {
        translation::reset_translation_state();
        FLOW_SEQUENCE_COUNTER.exchange(0);
        FLOW_PARAGRAPH_COUNTER.exchange(0);
    }

    if (!provider) {
        // Built inside the task because loading a model or probing a service can block. A failure
        // is reported here and ends the task normally, so the guard does not report it a second
        // time.
        auto built = create_live_provider(app);
        if (!built) {
            const std::string text = built.error().message;
            log_error(LOG_TARGET, "Failed to initialize transcription engine: {}", text);
            if (!task_given_up())
                app.events().emit("transcription-error", ordered_json{{"error", text},
                                                                  {"userMessage", BUILD_FAILED_USER_MESSAGE},
                                                                  {"actionable", true}});
            return;  // the input channel goes with this frame
        }
        provider = std::move(*built);
    }
    const std::string_view name = provider->name();
    log_info(LOG_TARGET, "Using transcription engine: {}", name);

    // The name chooses the mode and the cast then confirms the type. If the cast fails, control
    // falls through to chunk mode.
    if (name == shared::XASR_PROVIDER_NAME) {
        log_info(LOG_TARGET, "🎙️ R-ARO detected — entering streaming mode");
        // Each streaming mode resets its own counter once it is chosen, and just for a fresh
        // start.
        if (fresh_start) reset_x_asr_sequence_counter();
        if (auto* x = provider_cast<XAsrProvider>(*provider)) {
            // The loop gets a plain reference; the provider held by this frame keeps the object
            // alive until the loop returns.
            run_local_streaming_loop(app, std::move(input), *x);
            return;
        }
        log_error(LOG_TARGET, "R-ARO provider downcast failed — falling back to chunk mode (will fail)");
    } else if (name == shared::REMOTE_ASR_STREAMING_PROVIDER_NAME) {
        log_info(LOG_TARGET, "🌐 远程流式 ASR detected — entering streaming mode");
        if (fresh_start) REMOTE_STREAMING_SEQUENCE_COUNTER.exchange(0);
        if (auto* remote = provider_cast<RemoteAsrStreamingProvider>(*provider)) {
            // Shares ownership with the provider it was cast from.
            std::shared_ptr<RemoteAsrStreamingProvider> session_provider(provider, remote);
            run_streaming(std::move(session_provider), app, std::move(input));
            log_info(LOG_TARGET, "🌐 远程流式 ASR streaming task completed");
            return;
        }
        log_error(LOG_TARGET, "远程流式 ASR provider downcast failed — falling back to chunk mode (will fail)");
    }
    // A streaming provider that lands here refuses every piece; the worker reports each.
    run_chunk_mode(app, std::move(input), std::move(provider));
}

void transcription_task_guard(dispatch::AppHandle& app, runtime::Receiver<AudioChunk> input,
                              std::shared_ptr<TranscriptionProvider> provider, bool fresh_start) {
    auto channel = std::make_shared<runtime::Receiver<AudioChunk>>(std::move(input));
    // The reference to app stays valid for the inner task because this function joins it before
    // returning. The receiver is moved out of its shared holder when the task runs, so the channel
    // ends with that task.
    auto task = spawn_task("ql-live-asr", [&app, channel, provider = std::move(provider), fresh_start]() mutable {
        start_transcription(app, std::move(*channel), std::move(provider), fresh_start);
    });
    // A value here is the text of an abnormal end; a normal return gives none.
    if (auto failure = task.join()) {
        log_error(LOG_TARGET, "❌ 转写任务异常退出（panic/取消）: {}", *failure);
        if (!task_given_up())
            app.events().emit("transcription-error",
                              ordered_json{{"error", *failure},
                                           {"userMessage", message_keys::ASR_STOPPED_ABNORMALLY.text},
                                           {"actionable", true},
                                           {"userMessageKey", message_json(keyed_message(message_keys::ASR_STOPPED_ABNORMALLY, {}))}});
    }
}

namespace {

// Raises `counter` to at least `value`. Never lowers it: the loop being replaced may still
// take numbers while the switch runs, and a lowered counter would hand them out again.
void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
    std::uint64_t seen = counter.load();
    // A failed exchange reloads `seen`, so the test is repeated on the current value. Raising 9 to
    // 12 while another thread moves the counter to 13 fails once, sees 13 and stops, leaving 13 in
    // place.
    while (seen < value && !counter.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

void align_streaming_sequence_counters() {
    // Counters at 40, 12 and 7 all end up at 40 or more, so an engine of another kind does not
    // start again at 12 and reuse numbers already handed out.
    const auto top = std::max({X_ASR_SEQUENCE_COUNTER.load(), REMOTE_STREAMING_SEQUENCE_COUNTER.load(),
                               FLOW_SEQUENCE_COUNTER.load()});
    raise_to(X_ASR_SEQUENCE_COUNTER, top);
    raise_to(REMOTE_STREAMING_SEQUENCE_COUNTER, top);
    raise_to(FLOW_SEQUENCE_COUNTER, top);
}

// The null provider makes the task build one from the saved choice, and true requests the resets
// of a fresh start.
TaskHandle spawn_transcription_task(dispatch::AppHandle& app, runtime::Receiver<AudioChunk> input) {
    auto channel = std::make_shared<runtime::Receiver<AudioChunk>>(std::move(input));
    return spawn_task("ql-asr-guard",
                      [&app, channel] { transcription_task_guard(app, std::move(*channel), nullptr, true); });
}

TaskHandle respawn_transcription_task(dispatch::AppHandle& app, runtime::Receiver<AudioChunk> input,
                                      std::shared_ptr<TranscriptionProvider> provider) {
    // Done on the caller's thread before the task is spawned, so the new loop starts from the
    // raised counters. Passing false below keeps them from being reset.
    align_streaming_sequence_counters();
    auto channel = std::make_shared<runtime::Receiver<AudioChunk>>(std::move(input));
    // Mutable because the provider is moved out of the capture. If it is null, one is built from
    // the saved choice as in a fresh start.
    return spawn_task("ql-asr-guard", [&app, channel, provider = std::move(provider)]() mutable {
        transcription_task_guard(app, std::move(*channel), std::move(provider), false);
    });
}

}  // namespace ql::transcription
