// Downloads from a loopback peer: resume by range, the answers that decide what happens to
// a partial file, failures of sources and streams, cancellation, archives and TLS.

#include <thread>

#include <gtest/gtest.h>

#include "model_download/download.h"
#include "model_download/model_jobs.h"
#include "model_download/progress.h"
#include "model_fixture.h"
#include "model_peer.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using namespace ql::model_download;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint64_t MIB = 1 << 20;

// Repeatable bytes: the same size and seed give the same string, and another seed gives a
// different one. The high byte of each step is taken because the low bits of such a generator
// repeat after short periods. As the content does not simply repeat, a resume joined at the wrong
// offset shows up in the comparison.
std::string pattern(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Builds a model with a single repo source. The default size of 5 MiB leaves room for the files
// most tests serve and is also the total shown when an answer states no length.
ModelSpec repo_spec(const std::string& base, std::vector<std::string> files, std::uint64_t size = 5 * MIB) {
    ModelSpec spec{"test-repo", "test", "test-repo-dir", {}, {}, size};
    spec.sources.push_back(ModelSource{.kind = ModelSource::Kind::Repo, .base_url = base,
                                       .revision_path = "resolve/main", .remote_files = files});
    // Files are stored under their last path component, so dir/b.bin is required as b.bin. Without
    // a slash rfind returns npos, and adding 1 wraps to 0, which keeps the whole name.
    for (const auto& f : files) spec.required_files.push_back(f.substr(f.rfind('/') + 1));
    return spec;
}

// Makes one source per address in the order given, so a source index passed to fetch() picks the
// address at that place in `urls`.
ModelSpec archive_spec(std::vector<std::string> urls) {
    ModelSpec spec{"test-archive", "test", "test-model", {}, {"model.onnx", "tokens.txt"}, 64 * 1024};
    for (auto& u : urls) spec.sources.push_back(ModelSource{.kind = ModelSource::Kind::Archive, .url = u});
    return spec;
}

class Download : public ModelTest {
protected:
    // Runs a whole download on the calling thread and returns its final progress event. Without an
    // index all sources may be tried, with one only that source. The task has to end the job
    // itself: nothing here does, and tests fetch the same id again.
    json fetch(const ModelSpec& spec, std::optional<std::uint64_t> index = std::nullopt) {
        auto flag = begin_model_job(spec.id);
        EXPECT_TRUE(flag);
        // EXPECT_TRUE lets the function go on after a failure, so the empty result must be caught
        // before it is dereferenced below. ASSERT_TRUE cannot be used in a function that returns a
        // value.
        if (!flag) return json();
        download_model_task(app_.events(), spec, models_, index, *flag, settings_);
        return wait_final(spec.id);
    }
    std::vector<json> downloading(const std::string& id) {
        std::vector<json> out;
        for (auto& p : progress(id))
            if (p["stage"] == "downloading") out.push_back(p);
        return out;
    }

    DownloadSettings settings_ = [] {
        DownloadSettings s;
        // Short, so a peer that stops sending fails a test after about a second.
        s.fetch.stall_timeout = 1s;
        return s;
    }();
};

TEST_F(Download, PartialFileIsResumedOrRestartedByTheAnswer) {
    const std::string whole = pattern(2 * MIB);
    struct Case {
        const char* name;
        std::function<void(ModelPeer&)> serve;
        std::string expected;
        std::vector<std::optional<std::string>> ranges;
    };
    // The partial file holds the first 1 MiB of 2 MiB, so the next byte wanted is number 1048576.
    const std::string range = "bytes=1048576-";
    // Answered with the whole file, the partial one has to be dropped, or the result would be 3
    // MiB long. A 416 that states a size of 1 MiB equals what is on disk, so the partial file is
    // taken as complete. One that states 3 MiB does not match, and a second request goes out
    // without a range.
    const Case cases[] = {
        {"206 appends", [&](ModelPeer& p) { p.file("/r/resolve/main/m.bin", whole); }, whole, {range}},
        {"200 truncates", [&](ModelPeer& p) { p.unsized("/r/resolve/main/m.bin", whole); }, whole, {range}},
        {"416 with the partial size keeps it",
         [&](ModelPeer& p) { p.unsatisfiable("/r/resolve/main/m.bin", MIB, whole); }, whole.substr(0, MIB), {range}},
        {"416 with another size restarts",
         [&](ModelPeer& p) { p.unsatisfiable("/r/resolve/main/m.bin", 3 * MIB, whole); }, whole,
         {range, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_->clear();
        ModelPeer peer;
        c.serve(peer);
        const ModelSpec spec = repo_spec(peer.url() + "/r", {"m.bin"});
        // Without this the finished m.bin of the previous case would count as present and no
        // request would be made.
        fs::remove_all(models_);
        write_file(models_ / spec.dir_name / "m.bin.part", whole.substr(0, MIB));
        EXPECT_EQ(fetch(spec)["stage"], "done");
        EXPECT_EQ(read_file(models_ / spec.dir_name / "m.bin"), c.expected);
        EXPECT_FALSE(fs::exists(models_ / spec.dir_name / "m.bin.part"));
        // Compares the list of all requests for the file, so a needless extra one fails the case
        // too.
        EXPECT_EQ(peer.ranges("/r/resolve/main/m.bin"), c.ranges);
    }
}

TEST_F(Download, ProgressIsThrottledAndTotalsFallBackToTheModelSize) {
    ModelPeer peer;
    const std::string a = pattern(MIB, 1);
    const std::string b = pattern(40 * 65536, 2);
    peer.file("/r/resolve/main/a.bin", a);
    peer.slow("/r/resolve/main/dir/b.bin", b, 30);  // about 1.2 s
    peer.unsized("/r/resolve/main/c.bin", "ccc");
    const ModelSpec spec = repo_spec(peer.url() + "/r", {"a.bin", "dir/b.bin", "c.bin"});
    // Measured around the whole fetch, so the time is never shorter than the stream of b.bin and
    // the bound on its events stays valid on a slow machine.
    const auto start = std::chrono::steady_clock::now();
    const json final = fetch(spec);
    ASSERT_EQ(final["stage"], "done") << final;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<json> b_events, c_events;
    for (auto& p : downloading(spec.id)) {
        if (p["sourceUrl"] == peer.url() + "/r/resolve/main/dir/b.bin") b_events.push_back(p);
        if (p["sourceUrl"] == peer.url() + "/r/resolve/main/c.bin") c_events.push_back(p);
    }
    // At most one per 500 ms while streaming, one at the stream's end, one when moved in.
    EXPECT_LE(b_events.size(), static_cast<std::size_t>(seconds / 0.5) + 2);
    ASSERT_GE(b_events.size(), 2u);
    // The last event is the one for moving the file in, so the one before it marks the end of the
    // stream. Its numbers run over the files so far: 1 MiB of a.bin and 2.5 MiB of b.bin make
    // 3670016 bytes, for the total as well, not the listed 5 MiB.
    const json& end = b_events[b_events.size() - 2];
    EXPECT_EQ(end["downloadedBytes"], a.size() + b.size());
    EXPECT_EQ(end["totalBytes"], a.size() + b.size());
    // No stated length: the model's size stands in.
    ASSERT_FALSE(c_events.empty());
    EXPECT_EQ(c_events.front()["totalBytes"], spec.size_bytes);
    EXPECT_EQ(read_file(models_ / spec.dir_name / "b.bin"), b);

    // Everything present: no request, straight to verifying and done.
    events_->clear();
    // The peer counts from its start, so the earlier requests are noted and the count must not
    // move.
    const int before = peer.request_count();
    ASSERT_EQ(fetch(spec)["stage"], "done");
    EXPECT_EQ(stages(spec.id), (std::vector<std::string>{"verifying", "done"}));
    EXPECT_EQ(peer.request_count(), before);
    EXPECT_EQ(progress(spec.id).back()["percent"], 100.0);
}

TEST_F(Download, FailuresNameEachSourceInTheOrderTried) {
    ModelPeer peer;
    peer.status("/gone.tar.bz2", 404);
    // The mirror's name in the path makes this loopback address count as a mirror, so it is tried
    // first although it is listed second.
    peer.status("/https://hf-mirror.com/broken.tar.bz2", 500);
    peer.cut("/cut.tar.bz2", pattern(1000));
    // Ended by the fixture's stall timeout of one second.
    peer.stall("/stall.tar.bz2", pattern(1000));
    // The target is plain http on a host other than the loopback peer. Names under .invalid never
    // resolve, so the test reaches no outside host either way.
    peer.redirect("/away.tar.bz2", "http://models.invalid/x");
    const std::string u = peer.url();
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::optional<std::uint64_t> index;
        std::string message;  // prefix
    };
    // With an index the message speaks of the chosen source alone, and the second address of the
    // first case goes unmentioned. Without one, every failed source is listed in the order tried.
    // A refused redirect is reported under the address first asked for, followed by the host that
    // was refused.
    const Case cases[] = {
        {"chosen source", {u + "/gone.tar.bz2", u + "/cut.tar.bz2"}, 0,
         "所选下载源失败：" + u + "/gone.tar.bz2: HTTP 404 Not Found。可换其他源重试"},
        {"all, mirror first",
         {u + "/gone.tar.bz2", u + "/https://hf-mirror.com/broken.tar.bz2"},
         std::nullopt,
         "所有下载源均失败：" + u + "/https://hf-mirror.com/broken.tar.bz2: HTTP 500 Internal Server Error；" + u +
             "/gone.tar.bz2: HTTP 404 Not Found"},
        {"cut stream", {u + "/cut.tar.bz2"}, 0, "所选下载源失败：" + u + "/cut.tar.bz2: Download interrupted: "},
        {"stalled stream", {u + "/stall.tar.bz2"}, 0,
         "所选下载源失败：" + u + "/stall.tar.bz2: Download interrupted: "},
        {"plain http", {"http://models.invalid/x"}, 0,
         "所选下载源失败：http://models.invalid/x: HTTP request failed: refusing plain http to models.invalid"},
        {"redirect to plain http", {u + "/away.tar.bz2"}, 0,
         "所选下载源失败：" + u + "/away.tar.bz2: HTTP request failed: refusing plain http to models.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_->clear();
        const json final = fetch(archive_spec(c.urls), c.index);
        EXPECT_EQ(final["stage"], "error");
        // Only as much as the case states is compared, because the reason after "Download
        // interrupted: " is left open.
        EXPECT_EQ(final["message"].get<std::string>().substr(0, c.message.size()), c.message);
        EXPECT_EQ(final["percent"], 0.0);
    }
}

TEST_F(Download, CancelEndsAStalledStreamAndTheNextCallResumes) {
    const std::string whole = pattern(MIB);
    const std::string head = whole.substr(0, 300000);
    // Declared outside the block because the second half resumes the same model from another peer.
    ModelSpec spec;
    {
        ModelPeer peer;
        peer.stall("/r/resolve/main/m.bin", head);
        spec = repo_spec(peer.url() + "/r", {"m.bin"});
        // Far longer than the 3 s allowed for the final event below, so only the cancel can end
        // the stream in time.
        settings_.fetch.stall_timeout = 60s;
        auto flag = begin_model_job(spec.id);
        ASSERT_TRUE(flag);
        // The flag is copied into the thread and the rest is captured by reference, so the thread
        // has to be joined before the block and its peer end.
        std::thread task([&, f = *flag] { download_model_task(app_.events(), spec, models_, 0, f, settings_); });
        const fs::path part = models_ / spec.dir_name / "m.bin.part";
        // Waits up to 5 s until all 300000 bytes are on disk, which lets the size be checked
        // exactly later. Existence is tested first because file_size throws for a missing file.
        for (int i = 0; i < 500 && (!fs::exists(part) || fs::file_size(part) < head.size()); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(run("cancel_model_download", {{"modelId", spec.id}}).is_null());
        const json final = wait_final(spec.id, 3s);  // the stall must not hold the cancel up
        task.join();
        EXPECT_EQ(final["stage"], "cancelled");
        // A cancel is not reported as a failure, so it carries no message.
        EXPECT_TRUE(final["message"].is_null());
        // The partial file survives the cancel; the resume below depends on it.
        EXPECT_EQ(fs::file_size(part), head.size());
    }
    events_->clear();
    ModelPeer peer;
    peer.file("/r/resolve/main/m.bin", whole);
    // The new peer has another address, so the resume must go by the file on disk and not by where
    // it came from. The request then starts at byte 300000.
    spec.sources[0].base_url = peer.url() + "/r";
    ASSERT_EQ(fetch(spec)["stage"], "done");
    EXPECT_EQ(peer.ranges("/r/resolve/main/m.bin"),
              (std::vector<std::optional<std::string>>{"bytes=" + std::to_string(head.size()) + "-"}));
    EXPECT_EQ(read_file(models_ / spec.dir_name / "m.bin"), whole);
}

TEST_F(Download, ArchiveInstallsOnlyItsOwnTopFolder) {
    const fs::path good = home_.home() / "good.tar.bz2";
    const fs::path wrong = home_.home() / "wrong.tar.bz2";
    make_archive(good, {{"test-model/model.onnx", "file", "m"}, {"test-model/tokens.txt", "file", "t"}});
    make_archive(wrong, {{"other/model.onnx", "file", "m"}, {"other/tokens.txt", "file", "t"}});
    ModelPeer peer;
    peer.file("/good.tar.bz2", read_file(good));
    peer.file("/wrong.tar.bz2", read_file(wrong));

    // A listener sees whether the job is still registered when the final event goes out.
    std::optional<bool> registered_at_final;
    // The listener looks the job up while the "done" event is being delivered, which is the moment
    // a user interface would act on it.
    auto id = app_.events().listen(MODEL_PROGRESS_EVENT, [&](const std::string& payload) {
        auto j = json::parse(payload);
        if (j["stage"] == "done") registered_at_final = model_job_registered(j["modelId"]);
    });
    const json done = fetch(archive_spec({peer.url() + "/good.tar.bz2"}));
    // The listener refers to a local variable, so it is taken off as soon as it has done its work.
    app_.events().unlisten(id);
    EXPECT_EQ(done["stage"], "done");
    // An optional that was never set does not equal false, so this proves both that the event came
    // and that the job had already ended by then.
    EXPECT_EQ(registered_at_final, false);
    auto s = stages("test-archive");
    // How many events a stage sends may vary, so neighbouring repeats are merged and only the
    // order of the stages is compared.
    s.erase(std::unique(s.begin(), s.end()), s.end());
    EXPECT_EQ(s, (std::vector<std::string>{"downloading", "extracting", "verifying", "done"}));
    EXPECT_EQ(progress("test-archive").front()["totalBytes"], 64 * 1024);
    EXPECT_EQ(read_file(models_ / "test-model" / "tokens.txt"), "t");
    EXPECT_FALSE(fs::exists(models_ / "test-model.tar.bz2.part"));

    // An installed model would count as present, and the second archive would never be fetched.
    fs::remove_all(models_ / "test-model");
    events_->clear();
    const json missing = fetch(archive_spec({peer.url() + "/wrong.tar.bz2"}));
    // The archive holds both file names, but under other/, so they do not count. The message names
    // the first entry in the list of required files.
    EXPECT_EQ(missing["message"], "Model file missing after download: model.onnx");
    EXPECT_FALSE(fs::exists(models_ / "other"));
    EXPECT_FALSE(fs::exists(models_ / ".download-test-model"));
}

TEST_F(Download, ADownloadLargerThanTheCatalogueSaysIsEnded) {
    // The model is listed at 1 MiB: with its margin at most 1.125 MiB may come.
    const std::uint64_t cap = download_size_cap(MIB);
    // The margin is one eighth: 1048576 + 131072 = 1179648 bytes.
    ASSERT_EQ(cap, MIB + MIB / 8);
    struct Case {
        const char* name;
        std::function<void(ModelPeer&)> serve;
        std::vector<std::string> files;
    };
    // The cap applies to the model as a whole. In the last case each file fits by itself, but 1
    // MiB and 0.25 MiB make 1.25 MiB, so a.bin completes and the error names m.bin, as in the
    // other cases.
    const Case cases[] = {
        {"announced too large", [](ModelPeer& p) { p.file("/r/resolve/main/m.bin", pattern(2 * MIB)); }, {"m.bin"}},
        {"sent without a length", [](ModelPeer& p) { p.unsized("/r/resolve/main/m.bin", pattern(2 * MIB)); }, {"m.bin"}},
        {"files together too large",
         [](ModelPeer& p) {
             p.file("/r/resolve/main/a.bin", pattern(MIB));
             p.unsized("/r/resolve/main/m.bin", pattern(MIB / 4));
         },
         {"a.bin", "m.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_->clear();
        fs::remove_all(models_);
        ModelPeer peer;
        c.serve(peer);
        const ModelSpec spec = repo_spec(peer.url() + "/r", c.files, MIB);
        const json final = fetch(spec, 0);
        EXPECT_EQ(final["stage"], "error");
        EXPECT_EQ(final["message"], "所选下载源失败：" + peer.url() + "/r/resolve/main/m.bin: the download is larger than the "
                                    "model's listed size (" + std::to_string(cap) + " bytes at most)。可换其他源重试");
        // Unlike after a cancel, the partial file is removed, so no later call resumes an
        // oversized download.
        EXPECT_FALSE(fs::exists(models_ / spec.dir_name / "m.bin.part"));
        EXPECT_FALSE(fs::exists(models_ / spec.dir_name / "m.bin"));
    }
}

TEST_F(Download, HttpsPeersNeedTheirCa) {
    TestCa ca;
    ModelPeer peer(&ca);
    peer.file("/r/resolve/main/m.bin", "model bytes");
    const ModelSpec spec = repo_spec(peer.url() + "/r", {"m.bin"});
    // The settings do not name the peer's own CA yet, so the download fails before any model bytes
    // are accepted.
    const json untrusted = fetch(spec);
    EXPECT_EQ(untrusted["stage"], "error");
    EXPECT_NE(untrusted["message"].get<std::string>().find("HTTP request failed: "), std::string::npos);

    events_->clear();
    // The only change between the two fetches, so the success that follows is due to the CA file.
    settings_.fetch.ca_file = ca.ca_cert.string();
    EXPECT_EQ(fetch(spec)["stage"], "done");
    EXPECT_EQ(read_file(models_ / spec.dir_name / "m.bin"), "model bytes");
}

TEST_F(Download, CommandRefusesBadIndexAndARunningJob) {
    // The model has three sources, numbered 0 to 2, which makes 3 the first index out of range.
    EXPECT_EQ(run_error("download_model", {{"modelId", "opus-mt-zh-en"}, {"sourceIndex", 3u}}),
              "无效的下载源序号 3（共 3 个源）");
    // The index is refused without leaving a job behind, so the model stays free for another call.
    EXPECT_FALSE(model_job_registered("opus-mt-zh-en"));
    EXPECT_EQ(run_error("download_model", {{"modelId", "x"}}), "Unknown model: x");
    // Begun by hand to stand for a running download, so the command is refused without any network
    // traffic.
    auto flag = begin_model_job("gemma-3-4b-it-q4_k_m");
    ASSERT_TRUE(flag);
    EXPECT_EQ(run_error("download_model", {{"modelId", "gemma-3-4b-it-q4_k_m"}}), "该模型正在下载或导入中");
    end_model_job("gemma-3-4b-it-q4_k_m");
    // Refused commands answer only through their error; no progress event goes out.
    EXPECT_TRUE(events_->events().empty());
}

}  // namespace
}  // namespace ql::test
