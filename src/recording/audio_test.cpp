/*
 * Runs an audio test: it captures from the chosen devices, feeds the chunks to the transcription
 * task, plays a sample WAV and forwards transcript updates as audio-test events. start_audio_test
 * ends the previous test, saves and loads the engine, loads the sample, starts the capture,
 * registers the test in AUDIO_TEST_STATE and then plays the sample. Stopping takes the registered
 * state out under its lock and cleans it up outside, or cancels a start that has not registered
 * yet. A playback belongs to the function that started it until it is stored in the registered
 * state.
 */
#include "recording/audio_test.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/process/bundle_paths.h"
#include "transcription/asr_language.h"
#include "dispatch/app_handle.h"
#include "dispatch/registry.h"
#include "audio/devices/device_discovery.h"
#include "audio/devices/device_id.h"
#include "audio_processing/level_monitor.h"
#include "audio_processing/resampler.h"
#include "common/json.h"
#include "common/log.h"
#include "database/manager.h"
#include "history/transcript_config.h"
#include "recording/audio_test_owner.h"
#include "recording/device_choice.h"
#include "shared/recording_flags.h"
#include "recording_files/recording_preferences.h"
#include "shared/session_state.h"
#include "recording/start_flows.h"
#include "recording/test_wav.h"
#include "retranscription/example_audio.h"
#include "shared/transcript_update.h"
#include "transcription/engine_selection.h"
#include "transcription/live_transcription.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::audio_test";
// The settle wait sleeps in steps of this size, so a cancel is noticed within about 100 ms.
constexpr std::chrono::milliseconds SETTLE_STEP{100};

using audio::AudioDevice;
using audio::AudioDeviceType;

Error keyed_failure(const MessageKeySpec& spec, std::vector<MessageArg> args) {
    return keyed_error(ErrorKind::InvalidInput, spec, std::move(args));
}

// Called with AUDIO_TEST_STATE's lock held, and takes AUDIO_TEST_STARTING's lock inside it. Code
// that needs both must keep that order, or two threads can deadlock.
void cancel_starting() {
    std::lock_guard lock(AUDIO_TEST_STARTING.lock);
    if (!AUDIO_TEST_STARTING.cancel) return;
    AUDIO_TEST_STARTING.cancel->cancel();
    log_info(LOG_TARGET, "🎧 Audio test cancelled while starting");
}

// Takes a test down in a fixed order. The flag is cancelled first, so a start that is still
// settling gives up. The capture is flushed while the listener is still registered, so updates
// sent during the flush still get through. The playback is told to stop early but joined last.
// Parts that were not set are skipped, which lets a test without a playback be cleaned up too.
void cleanup_test(AudioTestState& s) {
    s.cancel.cancel();
    auto playback = std::exchange(s.playback, std::nullopt);
    if (playback) playback->stop();
    if (s.stop_level_monitoring) s.stop_level_monitoring();
    if (s.manager) {
        s.manager->stop_streams_with_flush();
        s.manager->stop_without_saving();
    }
    // Exchanged for null, so the destructor of the state does not unlisten a second time.
    if (auto unlisten = std::exchange(s.unlisten, nullptr)) unlisten();
    if (playback) playback->join();
    log_info(LOG_TARGET, "✅ Audio test stopped and cleaned up");
}

// Ends a registered test, else cancels a start on its way. Taking the registered test and
// cancelling the start happen under one hold of AUDIO_TEST_STATE's lock, the lock a start
// registers under: a start either is found registered here or finds itself cancelled.
void end_current_test() {
    std::optional<AudioTestState> previous;
    {
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        previous = std::exchange(AUDIO_TEST_STATE.state, std::nullopt);
        if (!previous) cancel_starting();
    }
    shared::AUDIO_TEST_ACTIVE = false;
    transcription::set_audio_test_language(std::nullopt);
    // Done outside the lock, because the cleanup flushes streams and joins the playback, and other
    // calls should not wait on the lock for that.
    if (previous) cleanup_test(*previous);
}

// Clears what a start set, for every way a start gives up.
void abandon_start() {
    shared::AUDIO_TEST_ACTIVE = false;
    transcription::set_audio_test_language(std::nullopt);
}

// Turns a WAV file into samples at PLAYBACK_RATE and keeps them per path, so later tests skip the
// reading and resampling. A cached entry is returned without looking at the file again; failures
// are not cached. The lock is free during the slow work: two callers that both miss each load the
// file, the later entry stays, and the earlier caller keeps its own shared samples.
Result<SharedSamples> load_test_audio(const std::filesystem::path& path, const AudioTestServices& services) {
    const std::string key = path.string();
    {
        std::lock_guard lock(TEST_AUDIO_CACHE.lock);
        if (auto hit = TEST_AUDIO_CACHE.samples.find(key); hit != TEST_AUDIO_CACHE.samples.end()) return hit->second;
    }
    auto bytes = services.read_file(path);
    if (!bytes) return keyed_failure(message_keys::READ_TEST_AUDIO_FAILED, {{"error", bytes.error()}});
    auto wav = parse_test_wav(*bytes);
    if (!wav) return keyed_failure(message_keys::PARSE_WAV_FAILED, {{"error", wav.error()}});
    const auto began = std::chrono::steady_clock::now();
    std::vector<float> samples = std::move(wav->samples);
    if (wav->sample_rate != PLAYBACK_RATE) {
        Result<std::vector<float>> resampled = std::vector<float>{};
        // A failure can arrive as an exception or as a Result; both become the same keyed error.
        try {
            resampled = audio_processing::resample_audio(samples, wav->sample_rate, PLAYBACK_RATE);
        } catch (const std::exception& e) {
            return keyed_failure(message_keys::RESAMPLE_FAILED, {{"error", e.what()}});
        }
        if (!resampled) return keyed_failure(message_keys::RESAMPLE_FAILED, {{"error", resampled.error()}});
        samples = std::move(*resampled);
    }
    log_info(LOG_TARGET, "🔊 WAV pre-resampled {}→48000Hz ({} samples) in {}", wav->sample_rate, samples.size(),
             format_elapsed(std::chrono::steady_clock::now() - began));
    auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
    std::lock_guard lock(TEST_AUDIO_CACHE.lock);
    TEST_AUDIO_CACHE.samples[key] = shared;
    return shared;
}

SharedDevice shared_device(AudioDevice d) { return std::make_shared<const AudioDevice>(std::move(d)); }

// Picks the devices and starts the manager with auto-save off, returning the receiver of captured
// chunks. With no device named, both defaults are tried and a microphone is required, while
// missing system audio is only logged. With at least one named, a name that does not parse is an
// error, and the side left open gets its default or stays empty.
Result<runtime::Receiver<audio::AudioChunk>> start_capture(RecordingManager& manager, const AudioTestArgs& args,
                                                           bool streaming, const AudioTestServices& services) {
    auto host = services.manager.host ? services.manager.host : platform::audio::default_audio_host();
    auto default_mic = [&]() -> Result<SharedDevice> {
        auto found = audio::default_input_device_name(*host);
        if (!found) return std::move(found).error();
        return shared_device(std::move(*found));
    };
    auto default_system = [&]() -> Result<SharedDevice> {
        auto found = get_default_output_device(*host);
        if (!found) return std::move(found).error();
        return shared_device(std::move(*found));
    };
    StartParameters p;
    p.recordings_folder = services.recordings_folder();
    p.auto_save = false;
    p.streaming_mode = streaming;
    if (!args.mic_device && !args.system_device) {
        log_info(MANAGER_TARGET, "Starting recording with default devices");
        auto mic = default_mic();
        if (mic) log_info(MANAGER_TARGET, "Using default microphone: {}", (*mic)->name);
        else log_warn(MANAGER_TARGET, "No default microphone available: {}", mic.error().message);
        auto system = default_system();
        if (system) log_info(MANAGER_TARGET, "Using default system audio: {}", (*system)->name);
        else log_warn(MANAGER_TARGET, "No default system audio available: {}", system.error().message);
        if (!mic) return keyed_failure(message_keys::CAPTURE_START_FAILED, {{"error", "No microphone device available"}});
        p.microphone = *mic;
        p.system = system ? *system : nullptr;
        p.follow_mic = p.follow_system = true;
    } else {
        if (args.mic_device) {
            auto parsed = audio::parse_device_id(*args.mic_device, AudioDeviceType::Input);
            if (!parsed) return keyed_failure(message_keys::BAD_MIC_DEVICE, {{"mic", *args.mic_device}, {"error", parsed.error()}});
            p.microphone = shared_device(std::move(*parsed));
        } else if (auto mic = default_mic()) {
            p.microphone = *mic;
        }
        if (args.system_device) {
            auto parsed = audio::parse_device_id(*args.system_device, AudioDeviceType::Output);
            if (!parsed) return keyed_failure(message_keys::BAD_SYSTEM_DEVICE, {{"sys", *args.system_device}, {"error", parsed.error()}});
            p.system = shared_device(std::move(*parsed));
        } else if (auto system = default_system()) {
            p.system = *system;
        }
        log_info(LOG_TARGET, "🎧 Audio test with custom devices: mic={}, system={}", json::debug_optional(args.mic_device),
                 json::debug_optional(args.system_device));
        // Only a side without an explicit choice follows: with a microphone named and no system
        // device, follow_mic is false and follow_system is true.
        p.follow_mic = !args.mic_device;
        p.follow_system = !args.system_device;
    }
    auto started = manager.start(p);
    if (!started) return keyed_failure(message_keys::CAPTURE_START_FAILED, {{"error", started.error()}});
    return started;
}

// Starts the playback on a copy of the samples and blocks until the start is known to be live or
// failed, or the wait times out. The caller owns the returned handle and has to join it or store
// it in the registered state.
std::pair<PlaybackHandle, PlaybackStart> play_and_wait(const SharedSamples& audio,
                                                       const std::shared_ptr<platform::audio::AudioHost>& host) {
    auto [handle, ready] = spawn_wav_playback(std::make_shared<const std::vector<float>>(*audio), PLAYBACK_RATE, host);
    auto start = wait_playback_start(ready);
    return {std::move(handle), std::move(start)};
}

// A sample that does not play is no test: the page is told why instead of a finished playback.
Error playback_failure(const std::string& why) {
    return keyed_error(ErrorKind::Unsupported, message_keys::TEST_PLAYBACK_FAILED, {{"error", why}});
}

void emit_playback_started(dispatch::AppHandle& app, float duration) {
    nlohmann::ordered_json payload;
    payload["duration"] = json::f32_short(duration);
    app.events().emit("audio-test-playback-started", payload);
}

}  // namespace

AudioTestSlot AUDIO_TEST_STATE;
AudioTestStartingSlot AUDIO_TEST_STARTING;
TestAudioCache TEST_AUDIO_CACHE;

// Delegates to the assignment, which calls unlisten if it is set, so the members need empty
// defaults.
AudioTestState::AudioTestState(AudioTestState&& o) noexcept { *this = std::move(o); }

// Unregisters the listener of the test being overwritten before taking over the other's. The
// source's playback and unlisten are emptied by exchange: a moved-from optional stays engaged, and
// an unlisten left behind would run again in the source's destructor.
AudioTestState& AudioTestState::operator=(AudioTestState&& o) noexcept {
    if (this == &o) return *this;
    if (unlisten) unlisten();
    manager = std::move(o.manager);
    transcription_task = std::move(o.transcription_task);
    test_audio = std::move(o.test_audio);
    cancel = o.cancel;
    playback = std::exchange(o.playback, std::nullopt);
    unlisten = std::exchange(o.unlisten, nullptr);
    sample_rate = o.sample_rate;
    stop_level_monitoring = std::move(o.stop_level_monitoring);
    playback_host = std::move(o.playback_host);
    return *this;
}

// Unregisters the listener only; stopping capture, level monitoring and playback is the work of
// cleanup_test.
AudioTestState::~AudioTestState() {
    if (unlisten) unlisten();
}

// Turns a model name into the model and provider to save. The name remote becomes model
// qwen3-asr-remote with provider remote-qwen3-asr, a name starting with r-aro- gets provider
// r-aro, and a name with neither prefix goes to sherpaonnx.
AudioTestModel audio_test_model_choice(const std::string& model_name) {
    AudioTestModel m;
    m.model = model_name == "remote" ? std::string("qwen3-asr-remote") : model_name;
    if (m.model.starts_with("r-aro-")) m.provider = "r-aro";
    else if (m.model.starts_with("qwen3-asr-remote")) m.provider = "remote-qwen3-asr";
    else m.provider = "sherpaonnx";
    return m;
}

// Makes the language fit for a file name: surrounding blanks go, ASCII letters become lower case,
// and characters other than letters, digits and hyphens are dropped, so no slash or dot gets into
// the resource name. For example, ZH-cn gives zh-cn and zh_CN gives zhcn; a missing value, or one
// with nothing left, gives default.
std::string test_audio_language_code(const std::optional<std::string>& language) {
    std::string code;
    if (language) {
        std::string_view v = *language;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!v.empty() && blank(v.front())) v.remove_prefix(1);
        while (!v.empty() && blank(v.back())) v.remove_suffix(1);
        for (char c : v) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') code.push_back(c);
        }
    }
    return code.empty() ? std::string("default") : code;
}

// Wires the test to the real database, engine and files. start_audio_test reaches them through
// this struct, so a caller can pass others in their place.
AudioTestServices default_audio_test_services() {
    AudioTestServices s;
    s.save_config = [](dispatch::AppHandle& app, const std::string& provider, const std::string& model) -> Result<void> {
        auto state = app.state().try_get<database::AppState>();
        if (!state) return Error{ErrorKind::NotFound, "Database not initialized"};
        auto saved = history::api_save_transcript_config(state->db.pool(), provider, model);
        if (!saved) return std::move(saved).error();
        return {};
    };
    s.select_engine = [](dispatch::AppHandle& app) { return transcription::select_transcription_engine(app); };
    s.is_remote_streaming_asr = [] { return shared::is_remote_streaming_asr(); };
    s.sync_remote_model = [](const std::string& model) { (void)shared::sync_explicit_remote_asr_model(model); };
    s.resolve_resource = [](const std::string& name) { return platform::process::resolve_resource_path(name); };
    s.read_file = [](const std::filesystem::path& path) -> Result<std::vector<std::uint8_t>> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Error{ErrorKind::Io, fmt::format("cannot open '{}'", path.string())};
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The iterators stop in the same way at the end of the file and on a read error; bad()
        // tells the two apart.
        if (in.bad()) return Error{ErrorKind::Io, fmt::format("cannot read '{}'", path.string())};
        return bytes;
    };
    s.spawn_transcription = [](dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input) {
        return transcription::spawn_transcription_task(app, std::move(input));
    };
    s.start_level_monitoring = default_start_services().start_level_monitoring;
    s.stop_level_monitoring = [] { audio_processing::stop_level_monitoring(); };
    s.recordings_folder = [] { return recording_files::default_recordings_folder(); };
    return s;
}

// Blocks through engine loading, settling and the start of the playback, and returns the sample's
// length in seconds. A start cancelled on the way also returns that length rather than an error,
// so success does not prove that a test is running. Failures before registration undo the flag and
// the language with abandon_start; a failed playback after it ends the whole test.
Result<float> start_audio_test(dispatch::AppHandle& app, const AudioTestArgs& args, const AudioTestServices& services) {
    // A test beside a recording would put its lines into the meeting and change its engine.
    if (shared::IS_RECORDING.load() || start_in_progress()) return keyed_failure(message_keys::RECORDING_BLOCKS_TEST, {});

    own_audio_tests();
    // Comes before the active flag and the language are set below, because it clears both.
    end_current_test();
    log_info(LOG_TARGET, "🎧 Starting audio test with model: {}", args.model_name);
    if (args.model_name.starts_with("qwen3-asr-remote") && args.remote_asr_model)
        services.sync_remote_model(*args.remote_asr_model);

    shared::AUDIO_TEST_ACTIVE = true;
    transcription::set_audio_test_language(args.language.value_or("auto"));
    runtime::CancelFlag cancel;
    {
        std::lock_guard lock(AUDIO_TEST_STARTING.lock);
        // From here a stop that finds no registered test can cancel this start. The flag is first
        // polled once the capture is running, so the steps before that run to their end.
        AUDIO_TEST_STARTING.cancel = cancel;
    }

    const AudioTestModel choice = audio_test_model_choice(args.model_name);
    if (auto saved = services.save_config(app, choice.provider, choice.model); !saved) {
        abandon_start();
        return keyed_failure(message_keys::SAVE_ASR_FAILED, {{"error", saved.error()}});
    }
    if (auto ready = services.select_engine(app); !ready) {
        log_error(LOG_TARGET, "Audio test model validation failed: {}", ready.error().message);
        abandon_start();
        return keyed_failure(message_keys::ASR_LOAD_FAILED, {{"error", ready.error()}});
    }

    const std::string code = test_audio_language_code(args.language);
    const std::string wanted = fmt::format("example_audio_{}.wav", code);
    auto path = services.resolve_resource(wanted);
    // Falls back to the general sample when the language has none; if both are missing, the error
    // names the language's file.
    if (!path) path = services.resolve_resource(retranscription::EXAMPLE_AUDIO_NAME);
    if (!path) {
        abandon_start();
        return keyed_failure(message_keys::TEST_AUDIO_MISSING, {{"name", wanted}});
    }
    log_info(LOG_TARGET, "🔊 音频测试语料: {}（语言码 {}）", path->string(), code);
    auto test_audio = load_test_audio(*path, services);
    if (!test_audio) {
        abandon_start();
        return std::move(test_audio).error();
    }
    // At a rate of 48000, 96000 samples give 2.0 seconds.
    const float duration = float(double((*test_audio)->size()) / double(PLAYBACK_RATE));

    auto manager = std::make_unique<RecordingManager>(services.manager);
    bool streaming = false;
    if (choice.model.starts_with("r-aro-")) streaming = true;
    else if (choice.model.starts_with("qwen3-asr-remote")) streaming = services.is_remote_streaming_asr();

    auto input = start_capture(*manager, args, streaming, services);
    if (!input) {
        abandon_start();
        return std::move(input).error();
    }
    manager->state()->mic_muted = false;
    log_info(STATE_TARGET, "🎤 Microphone unmuted");
    log_info(LOG_TARGET, "🎤 Audio test: microphone unmuted");

    // No AudioTestState exists yet, so the manager is stopped by hand here instead of through
    // cleanup_test.
    if (cancel.is_cancelled()) {
        log_info(LOG_TARGET, "🎧 Audio test cancelled during startup (before transcription task)");
        abandon_start();
        manager->stop_streams_with_flush();
        manager->stop_without_saving();
        return duration;
    }

    AudioTestState state;
    state.transcription_task = services.spawn_transcription(app, std::move(*input));
    // The two lambdas refer to app and to its event bus without owning them, so both must outlive
    // the registered test.
    const auto listener =
        app.events().listen("transcript-update", [&app](const std::string& payload) { emit_audio_test_transcript(app, payload); });
    state.unlisten = [bus = &app.events(), listener] { bus->unlisten(listener); };

    // The names are read before the manager moves into the state, which leaves this pointer null.
    std::vector<std::string> names;
    if (auto mic = manager->state()->get_microphone_device()) names.push_back(mic->name);
    if (auto system = manager->state()->get_system_audio_device()) names.push_back(system->name);
    if (!names.empty() && services.start_level_monitoring) services.start_level_monitoring(app, std::move(names));

    state.manager = std::move(manager);
    state.test_audio = *test_audio;
    state.cancel = cancel;
    state.stop_level_monitoring = services.stop_level_monitoring;
    state.playback_host = services.playback_host;
    bool registered = false;
    {
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        // A stop that came while the capture and the listener were being set up: nobody
        // would ever end a test registered now.
        if (!cancel.is_cancelled()) {
            AUDIO_TEST_STATE.state = std::move(state);  // a state found there is dropped
            registered = true;
        }
    }
    if (!registered) {
        log_info(LOG_TARGET, "🎧 Audio test cancelled during startup (before registration)");
        // The state was not moved from on this path, so it still holds everything that has to be
        // stopped.
        cleanup_test(state);
        return duration;
    }

    log_info(LOG_TARGET, "⏳ Waiting for ASR pipeline to stabilize before playback...");
    // With settle at 250 ms the sleeps are 100, 100 and 50 ms. A cancel needs no cleanup here: the
    // call that ended the test took the registered state and cleans it up.
    for (auto left = services.settle; left > std::chrono::milliseconds::zero(); left -= SETTLE_STEP) {
        if (cancel.is_cancelled()) return duration;
        std::this_thread::sleep_for(std::min(SETTLE_STEP, left));
    }
    // Catches a cancel that came during the last sleep, after the loop's final check.
    if (cancel.is_cancelled()) return duration;

    // No lock is held while waiting for the device, so the test may be ended meanwhile. The
    // playback is not in the state yet and cleanup_test cannot reach it, so the cancelled path
    // stops and joins it itself.
    auto [playback, start] = play_and_wait(*test_audio, services.playback_host);
    const bool live = start.live;
    if (cancel.is_cancelled()) {
        abandon_start();
        playback.stop();
        playback.join();
        return duration;
    }
    // The test is registered and its capture is running, so it has to be ended before the error
    // goes back.
    if (start.failure) {
        playback.join();
        end_current_test();
        return playback_failure(*start.failure);
    }
    if (live) log_info(LOG_TARGET, "✅ WAV playback is live");
    else log_warn(LOG_TARGET, "⚠️ WAV playback readiness timeout; continuing anyway");
    emit_playback_started(app, duration);

    {
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        // The test may have ended since the last cancel check. Looking and handing over share one
        // hold of the lock, so the playback either lands in a state that a stop will find or is
        // stopped here.
        if (!AUDIO_TEST_STATE.state) {
            abandon_start();
            playback.stop();
            playback.join();
            return duration;
        }
        AUDIO_TEST_STATE.state->playback = std::move(playback);
    }
    log_info(LOG_TARGET, "✅ Audio test started, WAV duration: {:.2f}s", duration);
    return duration;
}

void stop_audio_test() {
    log_info(LOG_TARGET, "🛑 Stopping audio test");
    end_current_test();
}

// Also ends a start that is still on its way, which shows in AUDIO_TEST_ACTIVE before anything is
// registered. The lock is released before stop_audio_test, which takes it again.
void end_audio_test_for_recording() {
    bool registered;
    {
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        registered = AUDIO_TEST_STATE.state.has_value();
    }
    if (registered || shared::AUDIO_TEST_ACTIVE.load()) stop_audio_test();
}

// Plays the registered test's sample again while its capture and transcription stay in place.
// Shared pointers to the samples and the host are taken under the lock, so they stay valid if the
// test ends during the unlocked wait. Unlike in the start, a failed playback only returns an error
// and leaves the test registered.
Result<float> replay_audio_test(dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "🔁 Replaying audio test WAV");
    SharedSamples audio;
    std::shared_ptr<platform::audio::AudioHost> host;
    float duration = 0.0f;
    {
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        if (!AUDIO_TEST_STATE.state) return keyed_error(ErrorKind::NotFound, message_keys::NO_AUDIO_TEST, {});
        audio = AUDIO_TEST_STATE.state->test_audio;
        host = AUDIO_TEST_STATE.state->playback_host;
        duration = float(double(audio->size()) / double(AUDIO_TEST_STATE.state->sample_rate));
    }
    {
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        // The earlier playback is told to stop first, so the sample does not run over itself.
        if (AUDIO_TEST_STATE.state && AUDIO_TEST_STATE.state->playback) AUDIO_TEST_STATE.state->playback->stop();
    }
    auto [playback, start] = play_and_wait(audio, host);
    const bool live = start.live;
    if (start.failure) {
        playback.join();
        return playback_failure(*start.failure);
    }
    if (live) log_info(LOG_TARGET, "✅ WAV replay is live");
    else log_warn(LOG_TARGET, "⚠️ WAV replay readiness timeout; continuing anyway");
    {
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        // If the test ended during the wait, no cleanup will find this playback, so it is stopped
        // and joined here.
        if (AUDIO_TEST_STATE.state) {
            AUDIO_TEST_STATE.state->playback = std::move(playback);
        } else {
            playback.stop();
            playback.join();
        }
    }
    emit_playback_started(app, duration);
    return duration;
}

Result<std::string> prepare_auto_test_audio() { return retranscription::example_audio_path(); }

// Decodes a transcript-update payload and sends it on as audio-test-transcript. A payload that
// does not decode is dropped without a report.
void emit_audio_test_transcript(dispatch::AppHandle& app, const std::string& payload) {
    auto update = shared::decode_transcript_update(std::string_view(payload));
    if (!update) return;
    nlohmann::ordered_json j;
    shared::to_json(j, *update);
    app.events().emit("audio-test-transcript", j);
}

void register_audio_test_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    // The start loads models, opens devices and waits for the playback: seconds of blocking.
    r.bind("start_audio_test",
           [](std::string model, std::optional<std::string> mic, std::optional<std::string> system,
              std::optional<std::string> remote, std::optional<std::string> language, dispatch::AppHandle& app) {
               // The services are left to the default in the declaration; the command supplies
               // only the user's choices.
               return start_audio_test(app, AudioTestArgs{
                                                .model_name = std::move(model),
                                                .mic_device = std::move(mic),
                                                .system_device = std::move(system),
                                                .remote_asr_model = std::move(remote),
                                                .language = std::move(language),
                                            });
           },
           RunOn::Blocking);
    // Cleanup joins the playback thread and stops capture; a replay waits up to 5 s for the device.
    r.bind("stop_audio_test", [](dispatch::AppHandle&) -> Result<void> {
        stop_audio_test();
        return {};
    }, RunOn::Blocking);
    r.bind("replay_audio_test", [](dispatch::AppHandle& app) { return replay_audio_test(app); }, RunOn::Blocking);
    r.bind("prepare_auto_test_audio", [](dispatch::AppHandle&) { return prepare_auto_test_audio(); }, RunOn::Blocking);
}

}  // namespace ql::recording
