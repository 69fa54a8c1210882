// A stand-in for libsherpa-onnx-c-api.so with the same C symbols, for tests and benchmarks:
// no model can be downloaded here. It records the configs it is given, counts creates and
// destroys, returns scripted result JSON and scripted readiness, and decodes instantly.
//
// Scripted through one extra symbol, FakeSherpaOnnxControl(json) -> json (see
// fake_sherpa_control.h for the operations). Thread-safe: every call takes one lock.

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sherpa_onnx/sherpa_onnx_c_api.h"

using nlohmann::json;

namespace {

// Well-formed results with empty text, given when nothing is scripted.
constexpr const char* DEFAULT_OFFLINE_RESULT = R"({"lang":"","emotion":"","event":"","text":"","timestamps":[],"durations":[],"tokens":[],"words":[]})";
constexpr const char* DEFAULT_ONLINE_RESULT = R"({"text":"","tokens":[],"timestamps":[],"ys_probs":[],"lm_probs":[],"context_scores":[],"segment":0,"words":[],"start_time":0,"is_final":false})";

// What is remembered of one feed. The samples themselves are not kept, only their number, rate and
// whether all were zero.
struct Waveform {
    int32_t rate = 0;
    int32_t count = 0;
    bool all_zero = true;
};

// The object behind an opaque SherpaOnnxOfflineStream pointer. Its feeds reach the shared state
// only when the stream is decoded.
struct OfflineStream {
    std::vector<Waveform> accepted;
};

// The object behind an opaque SherpaOnnxOnlineStream pointer. The caller owns it until the destroy
// call; State holds a JSON copy under the same id, renewed by store_online_record after each
// change.
struct OnlineStream {
    int id = 0;
    std::vector<Waveform> accepted;
    // Sum over the feeds, whatever their rates; the online script is matched against it.
    long long total_samples = 0;
    int ready = 0;  // decodes still to hand out
    int decodes = 0;
    bool input_finished = false;
};

struct ScriptStep {
    long long after_samples = 0;
    std::optional<std::string> result;  // none: the library gives NULL
};

// Everything scripted or recorded, shared by all recognizers and streams in the process. The
// helpers that take a State& do not lock `m` themselves: the exported function calling them must
// hold it, and as it is not recursive they must not lock it again.
struct State {
    std::mutex m;
    bool fail_offline_create = false;
    bool fail_online_create = false;
    bool fail_online_stream = false;
    int ready_per_accept = 1;
    // An entry without a value is a scripted NULL, which differs from an empty queue: that falls
    // back to offline_default.
    std::deque<std::optional<std::string>> offline_results;
    std::optional<std::string> offline_default = std::string(DEFAULT_OFFLINE_RESULT);
    std::vector<ScriptStep> online_script;
    json offline_configs = json::array();
    json online_configs = json::array();
    json offline_decodes = json::array();  // per decoded stream: [{rate, count, all_zero}, ...]
    json online_streams = json::array();
    int next_stream_id = 0;
    std::map<std::string, long long> counts;
    // Owns the text returned by FakeSherpaOnnxControl, which stays valid until the next control
    // call.
    std::string reply;
};

// Allocated once and not deleted, so that recognizers or streams destroyed late in process exit
// still find a live mutex and counts.
State& state() {
    static auto* s = new State();
    return *s;
}

// A null pointer in a config becomes JSON null, so a test can tell an unset field from an empty
// string.
json text_or_null(const char* s) { return s ? json(s) : json(nullptr); }

// Uses malloc because the destroy functions release the text with free. The extra byte holds the
// terminator: "ab" takes 3 bytes.
char* copy_text(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Stops at the first nonzero sample: {0, 0, 0.5} gives count 3 and all_zero false. A feed of no
// samples counts as all zero.
Waveform waveform(int32_t rate, const float* samples, int32_t n) {
    Waveform w{rate, n, true};
    for (int32_t i = 0; i < n; ++i)
        if (samples[i] != 0.0f) {
            w.all_zero = false;
            break;
        }
    return w;
}

json to_json(const Waveform& w) { return json{{"rate", w.rate}, {"count", w.count}, {"all_zero", w.all_zero}}; }

// `ready` and total_samples are left out; a test can add up the accepted counts to get the latter.
json online_stream_json(const OnlineStream& s) {
    json accepted = json::array();
    for (const auto& w : s.accepted) accepted.push_back(to_json(w));
    return json{{"id", s.id}, {"accepted", accepted}, {"decodes", s.decodes}, {"input_finished", s.input_finished}};
}

// JSON null means a NULL result. A value that is neither null nor a string throws, and the control
// function turns that into an error reply.
std::optional<std::string> optional_text(const json& j) {
    if (j.is_null()) return std::nullopt;
    return j.get<std::string>();
}

// Restores the defaults and drops the records, but not the streams callers still hold.
// next_stream_id runs on, so a new stream cannot share an id with one from before the reset. Such
// an older stream gets a record again at its next feed or decode. Results should be released
// before a reset: one freed afterwards takes its live count from 0 to -1.
void reset(State& s) {
    s.fail_offline_create = s.fail_online_create = s.fail_online_stream = false;
    s.ready_per_accept = 1;
    s.offline_results.clear();
    s.offline_default = std::string(DEFAULT_OFFLINE_RESULT);
    s.online_script.clear();
    s.offline_configs = json::array();
    s.online_configs = json::array();
    s.offline_decodes = json::array();
    s.online_streams = json::array();
    s.counts.clear();
}

// Changes only the members present in the request. They are applied one by one, so when a later
// one has the wrong type and throws, the earlier ones stay in force.
void configure(State& s, const json& c) {
    if (c.contains("fail_offline_create")) s.fail_offline_create = c["fail_offline_create"].get<bool>();
    if (c.contains("fail_online_create")) s.fail_online_create = c["fail_online_create"].get<bool>();
    if (c.contains("fail_online_stream")) s.fail_online_stream = c["fail_online_stream"].get<bool>();
    if (c.contains("ready_per_accept")) s.ready_per_accept = c["ready_per_accept"].get<int>();
    if (c.contains("offline_results"))
        for (const auto& r : c["offline_results"]) s.offline_results.push_back(optional_text(r));
    if (c.contains("offline_default")) s.offline_default = optional_text(c["offline_default"]);
    if (c.contains("online_script")) {
        // The new script replaces the old one, whereas offline_results above adds to its queue. A
        // step without after_samples applies from the start; a step without "result" is an error,
        // as NULL has to be written as null.
        s.online_script.clear();
        for (const auto& step : c["online_script"])
            s.online_script.push_back({step.value("after_samples", 0LL), optional_text(step.at("result"))});
    }
}

// Copies the records under the caller's lock. A count not touched since the last reset has no
// entry here, which the client's count() reads as 0.
json snapshot(State& s) {
    return json{{"counts", s.counts},
                {"offline_configs", s.offline_configs},
                {"online_configs", s.online_configs},
                {"offline_decodes", s.offline_decodes},
                {"online_streams", s.online_streams}};
}

// Keeps one record per stream id, replaced in place, so the order stays that of first storing. The
// search is linear, which suits the handful of streams in a test.
void store_online_record(State& s, const OnlineStream& stream) {
    for (auto& record : s.online_streams)
        if (record["id"] == stream.id) {
            record = online_stream_json(stream);
            return;
        }
    s.online_streams.push_back(online_stream_json(stream));
}

}  // namespace

extern "C" {

// Runs one operation under the lock. Exceptions are caught and sent back as {"error": ...}, since
// they must not cross the C boundary; the client throws them anew on its side.
__attribute__((visibility("default"))) const char* FakeSherpaOnnxControl(const char* request) {
    auto& s = state();
    std::lock_guard lock(s.m);
    json reply;
    try {
        const json r = json::parse(request);
        // at() throws when "op" is missing, so that request also ends as an error reply.
        const std::string op = r.at("op");
        if (op == "reset") reset(s);
        else if (op == "configure") configure(s, r);
        else if (op == "state") reply = snapshot(s);
        else reply = json{{"error", "unknown op " + op}};
    } catch (const std::exception& e) {
        reply = json{{"error", e.what()}};
    }
    // After reset and configure `reply` is still null, so the text is "null".
    s.reply = reply.dump();
    return s.reply.c_str();
}

__attribute__((visibility("default"))) const char* SherpaOnnxGetVersionStr() {
    // Read on each call, so a test can present another version to the loader by setting the
    // variable. reset() does not affect it.
    const char* v = std::getenv("QL_FAKE_SHERPA_ONNX_VERSION");
    return v ? v : "1.13.8";
}

// ---- offline ---------------------------------------------------------------------------

__attribute__((visibility("default"))) const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SoOfflineRecognizerConfig* c) {
    auto& s = state();
    std::lock_guard lock(s.m);
    const auto& m = c->model_config;
    // The strings are copied into JSON here, so the record does not depend on the caller's config
    // staying alive.
    s.offline_configs.push_back(json{
        {"sample_rate", c->feat_config.sample_rate},
        {"feature_dim", c->feat_config.feature_dim},
        {"sense_voice_model", text_or_null(m.sense_voice.model)},
        {"sense_voice_language", text_or_null(m.sense_voice.language)},
        {"sense_voice_use_itn", m.sense_voice.use_itn},
        {"tokens", text_or_null(m.tokens)},
        {"num_threads", m.num_threads},
        {"debug", m.debug},
        {"provider", text_or_null(m.provider)},
        {"model_type", text_or_null(m.model_type)},
        {"decoding_method", text_or_null(c->decoding_method)},
        {"max_active_paths", c->max_active_paths},
        {"lm_model", text_or_null(c->lm_config.model)},
        {"lm_scale", c->lm_config.scale},
        {"hotwords_file", text_or_null(c->hotwords_file)},
        {"blank_penalty", c->blank_penalty},
    });
    // Checked after the config is recorded, so a test can inspect what was asked for even when
    // creation is scripted to fail. The created count covers successes only.
    if (s.fail_offline_create) return nullptr;
    ++s.counts["offline_recognizers_created"];
    // The int carries no data; it gives each recognizer its own address. The destroy function must
    // delete it as the same type.
    return reinterpret_cast<const SherpaOnnxOfflineRecognizer*>(new int(0));
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* r) {
    auto& s = state();
    std::lock_guard lock(s.m);
    ++s.counts["offline_recognizers_destroyed"];
    delete reinterpret_cast<const int*>(r);
}

// The recognizer is ignored, and no setting makes this call fail, unlike the one for online
// streams.
__attribute__((visibility("default"))) const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer*) {
    auto& s = state();
    std::lock_guard lock(s.m);
    ++s.counts["offline_streams_created"];
    return reinterpret_cast<const SherpaOnnxOfflineStream*>(new OfflineStream());
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream) {
    auto& s = state();
    std::lock_guard lock(s.m);
    ++s.counts["offline_streams_destroyed"];
    // The decodes recorded from this stream stay in the state, since they are copies.
    delete reinterpret_cast<const OfflineStream*>(stream);
}

__attribute__((visibility("default"))) void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream,
                                                                            int32_t rate, const float* samples,
                                                                            int32_t n) {
    // The C interface passes streams as const pointers, but the object was created non-const, so
    // writing through the cast is valid.
    auto* st = const_cast<OfflineStream*>(reinterpret_cast<const OfflineStream*>(stream));
    st->accepted.push_back(waveform(rate, samples, n));
}

// Records everything the stream has accepted so far as one entry. Decoding the same stream twice
// adds two entries, the second repeating the first plus later feeds. No result is produced or used
// up here.
__attribute__((visibility("default"))) void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer*,
                                                                          const SherpaOnnxOfflineStream* stream) {
    auto& s = state();
    std::lock_guard lock(s.m);
    json accepted = json::array();
    for (const auto& w : reinterpret_cast<const OfflineStream*>(stream)->accepted) accepted.push_back(to_json(w));
    s.offline_decodes.push_back(accepted);
}

__attribute__((visibility("default"))) const char* SherpaOnnxGetOfflineStreamResultAsJson(
    const SherpaOnnxOfflineStream*) {
    auto& s = state();
    std::lock_guard lock(s.m);
    // Results come from one queue shared by all streams, in order of reading, whether or not the
    // stream was decoded. With "a" and null queued, the first read gives "a", the second NULL, and
    // later ones offline_default.
    std::optional<std::string> result = s.offline_default;
    if (!s.offline_results.empty()) {
        result = s.offline_results.front();
        s.offline_results.pop_front();
    }
    if (!result) return nullptr;
    // NULL is not counted, as the caller has nothing to release for it.
    ++s.counts["offline_results_live"];
    return copy_text(*result);
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineStreamResultJson(const char* text) {
    auto& s = state();
    std::lock_guard lock(s.m);
    // Back at 0 once each result handed out has been released, which lets a test check for leaks.
    --s.counts["offline_results_live"];
    std::free(const_cast<char*>(text));
}

// ---- online ----------------------------------------------------------------------------

__attribute__((visibility("default"))) const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(
    const SoOnlineRecognizerConfig* c) {
    auto& s = state();
    std::lock_guard lock(s.m);
    const auto& m = c->model_config;
    // Recorded before the failure check, as for the offline recognizer.
    s.online_configs.push_back(json{
        {"sample_rate", c->feat_config.sample_rate},
        {"feature_dim", c->feat_config.feature_dim},
        {"encoder", text_or_null(m.transducer.encoder)},
        {"decoder", text_or_null(m.transducer.decoder)},
        {"joiner", text_or_null(m.transducer.joiner)},
        {"tokens", text_or_null(m.tokens)},
        {"num_threads", m.num_threads},
        {"provider", text_or_null(m.provider)},
        {"debug", m.debug},
        {"model_type", text_or_null(m.model_type)},
        {"modeling_unit", text_or_null(m.modeling_unit)},
        {"bpe_vocab", text_or_null(m.bpe_vocab)},
        {"decoding_method", text_or_null(c->decoding_method)},
        {"max_active_paths", c->max_active_paths},
        {"enable_endpoint", c->enable_endpoint},
        {"rule1_min_trailing_silence", c->rule1_min_trailing_silence},
        {"rule2_min_trailing_silence", c->rule2_min_trailing_silence},
        {"rule3_min_utterance_length", c->rule3_min_utterance_length},
        {"hotwords_file", text_or_null(c->hotwords_file)},
        {"hotwords_score", c->hotwords_score},
        {"blank_penalty", c->blank_penalty},
    });
    if (s.fail_online_create) return nullptr;
    ++s.counts["online_recognizers_created"];
    return reinterpret_cast<const SherpaOnnxOnlineRecognizer*>(new int(0));
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* r) {
    auto& s = state();
    std::lock_guard lock(s.m);
    ++s.counts["online_recognizers_destroyed"];
    delete reinterpret_cast<const int*>(r);
}

__attribute__((visibility("default"))) const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(
    const SherpaOnnxOnlineRecognizer*) {
    auto& s = state();
    std::lock_guard lock(s.m);
    // A refused stream takes no id and leaves no record.
    if (s.fail_online_stream) return nullptr;
    ++s.counts["online_streams_created"];
    auto* stream = new OnlineStream();
    stream->id = s.next_stream_id++;
    // Stored at once, so a stream that is never fed still shows in the state.
    store_online_record(s, *stream);
    return reinterpret_cast<const SherpaOnnxOnlineStream*>(stream);
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream) {
    auto& s = state();
    std::lock_guard lock(s.m);
    ++s.counts["online_streams_destroyed"];
    // The record in online_streams outlives the stream, so a test can read it after the program
    // has cleaned up.
    delete reinterpret_cast<const OnlineStream*>(stream);
}

__attribute__((visibility("default"))) void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream,
                                                                                 int32_t rate, const float* samples,
                                                                                 int32_t n) {
    auto& s = state();
    std::lock_guard lock(s.m);
    auto* st = const_cast<OnlineStream*>(reinterpret_cast<const OnlineStream*>(stream));
    st->accepted.push_back(waveform(rate, samples, n));
    st->total_samples += n;
    // Each feed adds the same number of decodes whatever its length. With ready_per_accept at 2,
    // two feeds give 4, and input_finished brings it to 6. At 0 the stream does not become ready.
    st->ready += s.ready_per_accept;
    store_online_record(s, *st);
}

__attribute__((visibility("default"))) int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer*,
                                                                             const SherpaOnnxOnlineStream* stream) {
    auto& s = state();
    std::lock_guard lock(s.m);
    // A loop of "while ready, decode" ends because each decode takes one from `ready`.
    return reinterpret_cast<const OnlineStream*>(stream)->ready > 0 ? 1 : 0;
}

__attribute__((visibility("default"))) void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer*,
                                                                         const SherpaOnnxOnlineStream* stream) {
    auto& s = state();
    std::lock_guard lock(s.m);
    auto* st = const_cast<OnlineStream*>(reinterpret_cast<const OnlineStream*>(stream));
    // `ready` stops at 0, but `decodes` rises even when the stream was not ready, so a surplus
    // decode shows in the record.
    if (st->ready > 0) --st->ready;
    ++st->decodes;
    store_online_record(s, *st);
}

__attribute__((visibility("default"))) void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream) {
    auto& s = state();
    std::lock_guard lock(s.m);
    auto* st = const_cast<OnlineStream*>(reinterpret_cast<const OnlineStream*>(stream));
    st->input_finished = true;
    // Stands for the last frames that become decodable once the input ends.
    st->ready += s.ready_per_accept;
    store_online_record(s, *st);
}

__attribute__((visibility("default"))) const char* SherpaOnnxGetOnlineStreamResultAsJson(
    const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream* stream) {
    auto& s = state();
    std::lock_guard lock(s.m);
    const auto* st = reinterpret_cast<const OnlineStream*>(stream);
    std::optional<std::string> result = std::string(DEFAULT_ONLINE_RESULT);
    // The last matching step in script order wins, so steps belong in ascending order. With 0:"a",
    // 16000:"b", 32000:null, a stream at 20000 samples gives "b" and one at 32000 gives NULL. When
    // no step matches, the default stays. Reading uses nothing up, so repeated reads give the same
    // text.
    for (const auto& step : s.online_script)
        if (step.after_samples <= st->total_samples) result = step.result;
    if (!result) return nullptr;
    ++s.counts["online_results_live"];
    return copy_text(*result);
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOnlineStreamResultJson(const char* text) {
    auto& s = state();
    std::lock_guard lock(s.m);
    // Counted apart from the offline results, so text must go back through the destroy function of
    // its own kind for both counts to return to 0.
    --s.counts["online_results_live"];
    std::free(const_cast<char*>(text));
}

}  // extern "C"
