// One 15-second piece recognised through RemoteAsrProvider (credential lookup, WAV
// encoding, form, headers, answer parsing) against a bare libcurl POST of the same form
// bytes, both to the same loopback server, each on a fresh handle per request.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <httplib.h>

#include "bench_line.h"
#include "transcription/remote_asr_provider.h"
#include "transcription/remote_asr_wire.h"
#include "shared/remote_service.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RUNS = 60;

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void bare_post(const std::string& url, const std::string& wav) {
    CURL* h = curl_easy_init();
    curl_mime* mime = curl_mime_init(h);
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, "model");
    curl_mime_data(p, "m", CURL_ZERO_TERMINATED);
    p = curl_mime_addpart(mime);
    curl_mime_name(p, "file");
    curl_mime_data(p, wav.data(), wav.size());
    curl_mime_filename(p, "audio.wav");
    curl_mime_type(p, "audio/wav");
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(h);
}

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main() {
    // The configuration file goes to a private folder, never the user's.
    char tmpl[] = "/tmp/ql-bench-remote-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("XDG_CONFIG_HOME", tmpl, 1);

    httplib::Server server;
    server.Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"text":"ok","utterances":[],"warnings":[]})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ql::shared::set_remote_endpoint(base);

    std::vector<float> samples(15 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    const std::string wav = ql::transcription::encode_wav_pcm16(samples);

    ql::transcription::RemoteAsrProvider provider(base, "m");
    for (int i = 0; i < 3; ++i) (void)provider.transcribe(samples, std::nullopt);  // warm-up
    // Provider and bare POST take turns, so a load that comes and goes on the machine falls on
    // both. The recognition worker hands its piece over by move; the copy that stands in for
    // the worker's own buffer is made outside the timed part.
    std::vector<double> provider_ms, bare_ms;
    for (int i = 0; i < RUNS; ++i) {
        std::vector<float> piece = samples;
        auto t0 = Clock::now();
        (void)provider.transcribe(std::move(piece), std::nullopt);
        provider_ms.push_back(elapsed_ms(t0));
        t0 = Clock::now();
        bare_post(base + "/v1/audio/transcriptions", wav);
        bare_ms.push_back(elapsed_ms(t0));
    }
    const double value = median(provider_ms);
    const double ref = median(bare_ms);
    ql::bench::print_bench("remote_http.request_overhead", value, "ms", ref, "ratio<=1.2");

    server.stop();
    listener.join();
    std::filesystem::remove_all(tmpl);
    return 0;
}
