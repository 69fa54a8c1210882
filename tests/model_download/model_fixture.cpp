/*
 * Makes archives with Python and connects a test to the real commands and the global event bus. A
 * command is sent through the dispatcher and answers directly, while its progress arrives as
 * events in a capturing sink. The progress list is filtered from that capture by model, and both
 * the stage list and the wait for a final stage are built on it. SetUp has to run before a command
 * is sent, because it registers the commands and points the models folder into the test's own
 * home.
 */
#include "model_fixture.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/register_all.h"
#include "model_download/progress.h"
#include "support/child_process.h"
#include "model_download/models_directory.h"

namespace ql::test {

namespace fs = std::filesystem;
using nlohmann::json;

void make_archive(const fs::path& path, const std::vector<ArchiveEntry>& entries) {
    // The name, in lower case, picks the format; one that matches none gives an uncompressed tar.
    // A zip has no link type, so a symlink is stored as a file holding its target, with the Unix
    // link mode in the upper 16 bits of its attributes. The zip branch writes hardlinks and fifos
    // as plain files.
    static const char* script = R"PY(
import io, json, sys, tarfile, zipfile
path = sys.argv[1]
with open(sys.argv[2]) as f:
    entries = json.load(f)
low = path.lower()
if low.endswith(".zip"):
    with zipfile.ZipFile(path, "w") as z:
        for e in entries:
            if e["kind"] == "dir":
                z.writestr(e["name"].rstrip("/") + "/", b"")
            elif e["kind"] == "symlink":
                info = zipfile.ZipInfo(e["name"])
                info.external_attr = (0o120777 << 16)
                z.writestr(info, e["data"])
            else:
                z.writestr(e["name"], e["data"].encode())
else:
    mode = "w:bz2" if low.endswith(".bz2") else "w:gz" if low.endswith((".gz", ".tgz")) else "w"
    with tarfile.open(path, mode) as t:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            data = e["data"].encode()
            kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
                     "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE}
            info.type = kinds[e["kind"]]
            info.mtime = 1700000000
            if e["kind"] in ("symlink", "hardlink"):
                info.linkname = e["data"]
                t.addfile(info)
            elif e["kind"] == "file":
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            else:
                t.addfile(info)
)PY";
    json list = json::array();
    for (const auto& e : entries) list.push_back({{"name", e.name}, {"kind", e.kind}, {"data", e.data}});
    fs::create_directories(path.parent_path());
    // The entries travel in a file beside the archive: flat.tgz gets flat.tgz.entries.json.
    const fs::path listing = path.string() + ".entries.json";
    write_file(listing, list.dump());
    auto r = run_child({"/usr/bin/python3", "-c", script, path.string(), listing.string()});
    // Removed before the assertion, which leaves the function on failure.
    fs::remove(listing);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

void ModelTest::SetUp() {
    // Numbers the sinks across tests in one process, so labels such as model-test-0 and
    // model-test-1 do not clash on the global bus.
    static std::atomic<int> next{0};
    app::register_all_commands(registry_);
    models_ = home_.home() / "models";
    ASSERT_TRUE(model_download::set_models_directory_custom(models_.string()));
    sink_label_ = "model-test-" + std::to_string(next++);
    runtime::EventBus::global().add_sink(sink_label_, events_);
}

void ModelTest::TearDown() { runtime::EventBus::global().remove_sink(sink_label_); }

std::vector<json> ModelTest::progress(const std::string& model_id) const {
    std::vector<json> out;
    for (const auto& e : events_->events_named(model_download::MODEL_PROGRESS_EVENT)) {
        auto j = json::parse(e.payload);
        if (j["modelId"] == model_id) out.push_back(std::move(j));
    }
    return out;
}

// Keeps repeats: two "downloading" payloads give two entries.
std::vector<std::string> ModelTest::stages(const std::string& model_id) const {
    std::vector<std::string> out;
    for (const auto& p : progress(model_id)) out.push_back(p["stage"]);
    return out;
}

// Polls every 10 ms and returns the first final payload captured so far. Clear events_ before a
// second job for the same model, or the first job's result is returned. A timeout records a
// failure and gives null.
json ModelTest::wait_final(const std::string& model_id, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& p : progress(model_id)) {
            const std::string stage = p["stage"];
            if (stage == "done" || stage == "error" || stage == "cancelled") return p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no final stage for " << model_id;
    return json();
}

json ModelTest::run(const std::string& name, json args) {
    auto r = call(dispatcher_, name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error.value_or("");
    return r.ok ? json::parse(*r.ok) : json();
}

// The counterpart of run(): a success is the test failure here and gives an empty string.
std::string ModelTest::run_error(const std::string& name, json args) {
    auto r = call(dispatcher_, name, std::move(args));
    EXPECT_TRUE(r.error) << name << " succeeded: " << r.ok.value_or("");
    return r.error.value_or("");
}

}  // namespace ql::test
