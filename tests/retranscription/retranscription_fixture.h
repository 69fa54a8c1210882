/*
 * Runs whole retranscription jobs inside a test, with audio decoding left real while speech
 * detection and the engines are replaced. A test makes a folder and its recording row, queues
 * steps on the provider, then starts a job with services(), which sends detection to the segments
 * field and both engine factories to the one shared provider. The job works in the background, so
 * its outcome is read from the captured events: wait_end() polls for an ending event, and run()
 * joins start and wait. The segments and the list of remote models have no lock, so touch them
 * only while no job is running.
 */
#pragma once
// A migrated database with every command bound, meeting folders holding a real WAV file,
// and a scripted recognition engine that speaks the engine interface: each call takes the
// next step of its script, and a step may hold the call until the test lets it go.

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "audio_files/files_fixture.h"
#include "database/repositories/recording.h"
#include "retranscription/pcm16_wav_file.h"
#include "retranscription/retranscription_job.h"
#include "shared/job_slots.h"
#include "transcription/transcription_provider.h"

namespace ql::test {

// The mutex guards both the script and the record of calls, because tests add steps and read calls
// while a job may be inside transcribe().
class ScriptedProvider : public transcription::TranscriptionProvider {
public:
    using Step = std::function<transcription::TranscribeOutcome(const std::vector<float>&)>;
    struct Call {
        std::size_t samples;
        std::optional<std::string> language;
    };

    // Steps are used up in the order they were queued, and each serves one call. A retry is a call
    // too, so a chunk that fails twice needs two failing steps.
    void then(Step step) {
        std::lock_guard lock(m_);
        steps_.push_back(std::move(step));
    }
    void then_text(std::string text) {
        then([text](const std::vector<float>&) { return transcription::text_result(text); });
    }
    void then_fail(std::string message) {
        // The message goes through engine_failed, so tests see it with a prefix: "boom" is
        // reported as "Transcription engine failed: boom".
        then([message](const std::vector<float>&) { return transcription::engine_failed(message); });
    }
    transcription::TranscribeOutcome transcribe(std::vector<float> samples,
                                                std::optional<std::string> language) override {
        Step step;
        {
            std::lock_guard lock(m_);
            // The call is recorded before its step runs, so a test can see that the engine has
            // been reached while the step is still blocked.
            calls_.push_back({samples.size(), language});
            if (!steps_.empty()) {
                step = std::move(steps_.front());
                steps_.pop_front();
            }
        }
        // A used-up script gives an empty text and no failure, so a job with too few steps still
        // comes to an end.
        if (!step) return transcription::text_result("");
        // The step runs after the lock is released. If a gated step held the lock, calls() would
        // block, and a test polling it would never get to open the gate.
        return step(samples);
    }
    bool is_available() override { return true; }
    std::string current_model() override { return "scripted"; }
    std::string_view name() const override { return "scripted"; }

    // Returns a copy, so the caller can look through it while further calls are being recorded.
    std::vector<Call> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }

private:
    mutable std::mutex m_;
    std::deque<Step> steps_;
    std::vector<Call> calls_;
};

// A gate a scripted step waits on; the test opens it.
struct Gate {
    std::promise<void> open;
    // This is initialised from the promise above, so the two members must stay in this order. Once
    // opened, the gate stays open, and later waits return at once. Steps hold the gate by
    // reference, so it has to outlive them.
    std::shared_future<void> opened = open.get_future().share();
};

// At 16 kHz a millisecond is 16 samples: speech(16'000, 2'000) is a segment from 2000 ms to 3000
// ms. The samples are a constant, as the scripted engine only notes how many there are.
inline vad::VadSegment speech(std::size_t samples, double start_ms) {
    return {std::vector<float>(samples, 0.1f), start_ms, start_ms + static_cast<double>(samples) / 16.0, 0.9f};
}

struct RetranscriptionTest : AudioFilesTest {
    TempDir meetings{"ql-retr-meetings"};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::vector<vad::VadSegment> segments{speech(16'000, 0)};
    std::atomic<int> decodes{0};
    std::vector<std::string> remote_models;

    void TearDown() override {
        // Waits up to 30 s (600 * 50 ms) for the job to give up its slot, because its services
        // hold pointers to this fixture. The cancel flag is shared by the whole process and may
        // still be set, so it is cleared once the job is over.
        for (int i = 0; i < 600 && shared::RETRANSCRIPTION_IN_PROGRESS.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        retranscription::RETRANSCRIPTION_CANCELLED.store(false);
        AudioFilesTest::TearDown();
    }

    // A meeting folder with `seconds` of 16 kHz mono audio of constant `level` in audio.wav.
    std::filesystem::path folder(const std::string& name, double seconds = 1.0, float level = 0.0f) {
        const auto dir = meetings / name;
        std::filesystem::create_directories(dir);
        const auto n = static_cast<std::size_t>(seconds * 16'000);
        // No padding is added, so the file lasts exactly `seconds`. EXPECT is used because an
        // ASSERT can't return from a function that has a result.
        EXPECT_TRUE(retranscription::write_pcm16_wav(
            dir / "audio.wav", retranscription::padded_pcm16(std::vector<float>(n, level), 0), 16'000, 1));
        return dir;
    }
    // A "pending" imported recording row pointing at `dir`.
    void add_recording(const std::string& id, const std::filesystem::path& dir, std::int64_t duration_ms = 0) {
        auto tx = database::Transaction::begin(pool());
        // A failed ASSERT leaves only this helper and not the test that called it.
        ASSERT_TRUE(tx);
        const auto now = database::now_utc();
        ASSERT_TRUE(database::RecordingRepository::insert_imported(*tx, id, "t", now, now, duration_ms, dir.string()));
        ASSERT_TRUE(tx->commit());
    }

    retranscription::PipelineServices services() {
        auto s = retranscription::PipelineServices::defaults();
        // The default decoder is copied first, since the wrapper replaces s.decode and still has
        // to call the original.
        auto decode = s.decode;
        s.decode = [this, decode](const std::string& path) {
            ++decodes;
            return decode(path);
        };
        s.detect = [this](std::span<const float>, std::uint32_t, std::uint32_t, std::optional<std::pair<float, float>>,
                          const vad::VadProgressContext&) -> Result<std::vector<vad::VadSegment>> {
            // Hands out the segments as they are when the job reaches detection, whatever audio
            // the file holds. A silent file therefore still has speech in these tests.
            return segments;
        };
        s.local_provider = [this](const std::string&) -> Result<std::shared_ptr<transcription::TranscriptionProvider>> {
            return std::shared_ptr<transcription::TranscriptionProvider>(provider);
        };
        s.remote_provider = [this](const std::string&, const std::string& model)
            -> Result<std::shared_ptr<transcription::TranscriptionProvider>> {
            remote_models.push_back(model);
            return std::shared_ptr<transcription::TranscriptionProvider>(provider);
        };
        // Keeps tests with a failing chunk short, as the job pauses before each retry.
        s.timing.retry_pause = std::chrono::milliseconds(20);
        return s;
    }

    retranscription::RetranscriptionRequest request(const std::string& id, const std::filesystem::path& dir) {
        return {id, dir};
    }

    std::size_t endings() const {
        return events->count("retranscription-complete") + events->count("retranscription-error") +
               events->count("retranscription-cancelled");
    }
    // The n-th ending event of the test (1-based), or a failure after 30 s.
    EventCapture::Event wait_end(std::size_t n = 1) {
        for (int i = 0; i < 600 && endings() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<EventCapture::Event> ends;
        // The events are walked in the order they were captured, because the three counts can't
        // tell which ending was the n-th.
        for (const auto& e : events->events())
            if (e.name == "retranscription-complete" || e.name == "retranscription-error" ||
                e.name == "retranscription-cancelled")
                ends.push_back(e);
        EXPECT_GE(ends.size(), n) << "no ending event";
        // The placeholder keeps a timed-out test from reading past the end of the list; its name
        // matches no real event, so the caller's check fails too.
        return ends.size() >= n ? ends[n - 1] : EventCapture::Event{"(none)", "null"};
    }
    // Starts a job with the scripted services and waits for its end.
    EventCapture::Event run(retranscription::RetranscriptionRequest req) {
        // Counted before the start, since a quick job may end before the wait begins. This also
        // lets a test call run() several times while earlier endings stay in the capture.
        const auto before = endings();
        auto ok = retranscription::start_retranscription(app, std::move(req), services());
        EXPECT_TRUE(ok) << ok.error().message;
        return wait_end(before + 1);
    }
};

}  // namespace ql::test
