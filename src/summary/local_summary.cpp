/*
 * Produces a summary with the local helper process and reports it as stream events. A request is
 * registered under its id, then a background run picks the model folder, finds the model file and
 * the helper, and wraps the prompt in the chat template that fits the folder. Generation happens
 * in a second blocking job, which emits text pieces as they arrive, while the run's own thread
 * polls for cancellation, completion and the time limit. The two share a RunState and the cancel
 * flag. Registration has to come before the run, which unregisters the id after its last event.
 */
#include "summary/local_summary.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/log.h"
#include "llama_sidecar/llama_sidecar.h"
#include "model_download/catalogue.h"
#include "runtime/tasks.h"
#include "shared/text_utils.h"
#include "summary/chat_client.h"
#include "model_download/models_directory.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::summary {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* LOG_TARGET = "app_lib::summary::local";

// Guards g_options, which may be replaced while runs are being started on other threads.
std::mutex g_options_mutex;
LocalSummaryOptions g_options;

// Returns a copy, so a run keeps the same limits from start to end even if the options are
// replaced meanwhile.
LocalSummaryOptions current_options() {
    std::lock_guard lock(g_options_mutex);
    return g_options;
}

// Shared by the watching loop and the blocking job; the marks are touched only on the
// job's thread.
struct RunState {
    // Held by reference: the handle must outlive the run and its generate job.
    dispatch::AppHandle& app;
    std::string request_id;
    Clock::time_point start;
    bool first_token = true;
    // Set with the first piece; tells the job whether the answer still has to be sent as one token
    // event.
    bool streamed = false;
};

void local_summary_token_sink(RunState& run, const std::string& text) {
    if (run.first_token) {
        run.first_token = false;
        log_info(LOG_TARGET, "⏱️ 本地总结收到首个 token request_id={} 距开始 {:.1f}s", run.request_id,
                 seconds_since(run.start));
    }
    run.streamed = true;
    emit_summary_stream(run.app, run.request_id, "token", text, false);
}

// Pieces go out through the sink during the call. If none came but the answer holds more than
// whitespace, it is sent as a single "token" event, so listeners get text before "done" either
// way.
Result<std::string> local_summary_blocking_job(const fs::path& helper, const llama_sidecar::LlamaGenerateRequest& request,
                                               const std::shared_ptr<RunState>& run) {
    auto answer = llama_sidecar::llama_generate(helper, request,
                                                [&run](const std::string& text) { local_summary_token_sink(*run, text); });
    if (answer && !run->streamed && !shared::trim_unicode_whitespace(*answer).empty())
        emit_summary_stream(run->app, run->request_id, "token", *answer, false);
    return answer;
}

void log_file_size(const fs::path& model, const fs::path& helper) {
    // The error_code overloads don't throw on an unreadable file; its log line is just left out.
    // 3,145,728 bytes are logged as 3.0 MB.
    std::error_code ec;
    if (const auto size = fs::file_size(model, ec); !ec)
        log_info(LOG_TARGET, "📝 本地总结模型文件: {}（{:.1f} MB）", model.string(), static_cast<double>(size) / 1048576.0);
    if (const auto size = fs::file_size(helper, ec); !ec)
        log_info(LOG_TARGET, "🦙 llama-helper 可执行文件: {}（{} 字节）", helper.string(), size);
}

}  // namespace

void set_local_summary_options(LocalSummaryOptions options) {
    std::lock_guard lock(g_options_mutex);
    g_options = std::move(options);
}

Result<std::string> local_summary_model_path(const std::optional<std::string>& model_id) {
    // An id outside the list, or one without a folder name, falls through to the unknown-model
    // error; there is no fallback to another model.
    if (model_id) {
        for (auto id : model_download::summary_model_ids)
            if (id == *model_id)
                if (auto dir = model_download::model_dir_name(id)) return *dir;
        return keyed_error(ErrorKind::NotFound, message_keys::UNKNOWN_SUMMARY_MODEL, {{"model", *model_id}});
    }
    const fs::path models = model_download::current_models_dir();
    // List order is the preference: the first id with a spec and its files present wins.
    for (auto id : model_download::summary_model_ids)
        if (const auto* spec = model_download::find_model_spec(id); spec && model_download::model_files_present(models, *spec))
            return spec->dir_name;
    return keyed_error(ErrorKind::NotFound, message_keys::LOCAL_SUMMARY_MODEL_MISSING, {});
}

std::pair<std::string, std::vector<std::string>> wrap_chat_prompt(const std::string& folder_name,
                                                                  const std::string& prompt) {
    // The match is case-sensitive: "gemma-x" gets the turn markers, "Gemma-x" the
    // system/user/assistant form. The prompt is a format argument, so braces inside it stay as
    // they are.
    if (folder_name.find("gemma") != std::string::npos)
        return {fmt::format("<start_of_turn>user\n{}<end_of_turn>\n<start_of_turn>model\n", prompt), {"<end_of_turn>"}};
    return {fmt::format("<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\n{}<|im_end|>\n"
                        "<|im_start|>assistant\n",
                        prompt),
            {"<|im_end|>"}};
}

llama_sidecar::LlamaGenerateRequest local_summary_request(const std::string& folder_name, const std::string& prompt,
                                                          std::optional<std::uint32_t> max_tokens,
                                                          const std::string& model_path) {
    auto [wrapped, stops] = wrap_chat_prompt(folder_name, prompt);
    return {.prompt = std::move(wrapped),
            .max_tokens = max_tokens.value_or(LOCAL_SUMMARY_DEFAULT_MAX_TOKENS),
            .context_size = LOCAL_SUMMARY_CONTEXT_SIZE,
            .model_path = model_path,
            .temperature = 0.3f,
            .top_k = 40,
            .top_p = 0.9f,
            .stop_tokens = std::move(stops),
            .stream = true};
}

Result<void> summary_local_generate(const std::string& request_id, const std::string& prompt,
                                    std::optional<std::uint32_t> max_tokens, std::optional<std::string> model_id,
                                    dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "📝 本地总结开始 request_id={} 模型={} prompt {} 字", request_id, model_id.value_or("自动选择"),
             char_count(prompt));
    // Registered before the job is queued, so a cancel that arrives before the run starts already
    // finds its flag.
    auto flag = RUNNING_SUMMARIES.register_run(request_id);
    // The run mostly sleeps between looks at its job for up to the time limit: a blocking job.
    runtime::spawn_blocking(runtime::owned_job(
        "local summary", [flag] { flag->store(true); },
        [&app, request_id, prompt, max_tokens, model_id = std::move(model_id), flag] {
            run_local_summary(app, request_id, prompt, max_tokens, model_id, flag);
        }));
    // Success means only that the run was queued; later failures arrive as error events.
    return {};
}

void run_local_summary(dispatch::AppHandle& app, const std::string& request_id, const std::string& prompt,
                       std::optional<std::uint32_t> max_tokens, std::optional<std::string> model_id,
                       const CancelFlag& cancel_flag) {
    const auto options = current_options();
    auto run = std::make_shared<RunState>(RunState{app, request_id, Clock::now()});
    const auto start = run->start;
    // Takes the log text apart from the error sent to the listener, as the two can differ.
    auto fail = [&](const std::string& log_text, const Error& error, const char* code) {
        log_warn(LOG_TARGET, "⚠️ 本地总结失败 request_id={}: {}", request_id, log_text);
        emit_summary_error(app, request_id, error, std::string(code));
    };
    // The inner lambda lets each early return still reach the unregister call below it.
    [&] {
        auto folder = local_summary_model_path(model_id);
        if (!folder) return fail(folder.error().message, folder.error(), "local_model_missing");
        log_info(LOG_TARGET, "📝 本地总结生成 request_id={} 模型目录={}", request_id, *folder);
        const auto model = llama_sidecar::find_gguf_model(*folder);
        if (!model)
            return fail(fmt::format("模型文件未找到（{}）", *folder),
                        keyed_error(ErrorKind::NotFound, message_keys::LOCAL_SUMMARY_MODEL_MISSING, {}), "local_model_missing");
        const auto helper = options.locate_helper();
        if (!helper)
            return fail("llama-helper 未找到", keyed_error(ErrorKind::NotFound, message_keys::SUMMARY_ENGINE_MISSING, {}),
                        "local_engine_missing");
        log_file_size(*model, *helper);
        // A cancel during the lookup ends here with an empty "done", before any helper work
        // begins.
        if (cancel_flag->load()) {
            log_info(LOG_TARGET, "⏹️ 本地总结在生成前已取消 request_id={}", request_id);
            emit_summary_stream(app, request_id, "done", "", false);
            return;
        }

        auto request = local_summary_request(*folder, prompt, max_tokens, model->string());
        // The closure owns its copies and a share of the RunState, because the loop below can
        // leave before the job has ended.
        auto job = runtime::spawn_blocking_with_result(
            [helper = *helper, request = std::move(request), run] { return local_summary_blocking_job(helper, request, run); });
        auto last_progress = Clock::now();
        bool cancelled = false;
        std::optional<Result<std::string>> result;
        for (;;) {
            // Checked first, so a cancel wins over a result that is ready in the same pass.
            if (cancel_flag->load()) {
                llama_sidecar::stop_llama_helper();
                cancelled = true;
                break;
            }
            // Checked before the time limit, so an answer that is ready just as the limit passes
            // is still delivered.
            if (job.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                try {
                    // get() rethrows what the job threw; it is turned into an ordinary failed
                    // result here.
                    result = job.get();
                } catch (const std::exception& e) {
                    result = keyed_error(ErrorKind::Internal, message_keys::LOCAL_SUMMARY_FAILED, {{"error", e.what()}});
                }
                break;
            }
            // Counted from the start of the run, model lookup included. The message gets whole
            // minutes: 1200 s gives 20, 90 s gives 1.
            if (Clock::now() - start >= options.time_limit) {
                const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count();
                log_warn(LOG_TARGET, "⏱️ 本地总结超过 {}s 仍未完成，终止引擎 request_id={}", secs, request_id);
                llama_sidecar::stop_llama_helper();
                result = keyed_error(ErrorKind::Timeout, message_keys::LOCAL_SUMMARY_TIMEOUT, {{"min", std::to_string(secs / 60)}});
                break;
            }
            if (Clock::now() - last_progress >= options.progress_interval) {
                last_progress = Clock::now();
                log_info(LOG_TARGET, "⏳ 本地总结仍在生成 request_id={} 已 {:.0f}s", request_id, seconds_since(start));
            }
            // Returns early when the job finishes; otherwise the tick bounds how long a cancel or
            // the time limit goes unnoticed, 100 ms by default.
            job.wait_for(options.watch_tick);
        }

        // Each way out of the loop other than a cancel has set result, so it may be dereferenced
        // in the branches below.
        if (cancelled) {
            log_info(LOG_TARGET, "⏹️ 本地总结已取消 request_id={}（llama-helper 子进程已终止）耗时 {:.1f}s", request_id,
                     seconds_since(start));
            emit_summary_stream(app, request_id, "done", "", false);
        } else if (!*result) {
            log_warn(LOG_TARGET, "⚠️ 本地总结失败 request_id={} 耗时 {:.1f}s: {}", request_id, seconds_since(start),
                     result->error().message);
            // Time-outs share this code with engine failures; the error's message key tells them
            // apart.
            emit_summary_error(app, request_id, result->error(), std::string("local_engine_failed"));
        } else {
            const std::string& answer = **result;
            log_info(LOG_TARGET, "✅ 本地总结完成 request_id={} 正文 {} 字 耗时 {:.1f}s 空正文={}", request_id,
                     char_count(answer), seconds_since(start), shared::trim_unicode_whitespace(answer).empty());
            // "done" carries the whole answer, also after streaming; a blank answer still counts
            // as done.
            emit_summary_stream(app, request_id, "done", answer, false);
        }
    }();
    RUNNING_SUMMARIES.unregister(request_id);
}

}  // namespace ql::summary
