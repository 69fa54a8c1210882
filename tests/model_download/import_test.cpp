// Imports from the user's own archive, GGUF file or folder, picked in a dialog that the
// tests answer.

#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "model_download/catalogue.h"
#include "model_download/model_install.h"
#include "model_download/model_jobs.h"
#include "model_fixture.h"
#include "platform/shell/file_dialogs.h"
#include "support/gguf_writer.h"

namespace ql::test {
namespace {

using platform::shell::FileDialogRequest;

namespace fs = std::filesystem;
using namespace ql::model_download;
using nlohmann::json;

const std::string SENSE_DIR = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
// What an ONNX model starts with (the IR version field), then a few bytes standing for the rest.
const std::string ONNX_NEW = "\x08\x07new model";
// Same two leading bytes and same length (11) as the new one, so both pass for a model and only
// the text tells which of them is installed.
const std::string ONNX_OLD = "\x08\x07old model";
// Test sizes for the entries whose small stand-ins these tests import (the real ones are
// hundreds of megabytes): each file set below is at least a quarter of it.
constexpr std::uint64_t SENSE_TEST_BYTES = 40;
// A quarter of this is 5 bytes, and a quarter of the size above is 10. The smallest complete
// sense-voice set here, an 11-byte model and a 1-byte token file, comes to 12 and so passes.
constexpr std::uint64_t OPUS_TEST_BYTES = 20;

// Runs the import commands through the dispatcher while a presenter plays the user: it notes what
// the dialog was asked to show and returns the path the test chose.
class Import : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        set_model_size_for_tests("sense-voice", SENSE_TEST_BYTES);
        set_model_size_for_tests("opus-mt-zh-en", OPUS_TEST_BYTES);
        // The presenter keeps a pointer to this fixture, so it has to be taken out again in
        // TearDown before the fixture is gone.
        platform::shell::set_file_dialog_presenter([this](const FileDialogRequest& r) -> std::optional<std::string> {
            std::lock_guard lock(m_);
            requests_.push_back(r);
            // The hook runs with m_ held, so it must not call import() or lock m_ itself; the
            // mutex is not recursive.
            if (on_dialog_) on_dialog_();
            return answer_;
        });
    }
    // The presenter, the renamer and the model sizes live outside the fixture and would carry over
    // into the next test. They are reset here whether or not the test changed them.
    void TearDown() override {
        platform::shell::set_file_dialog_presenter(nullptr);
        set_dir_renamer_for_tests(nullptr);
        // Goes through the whole catalogue and not just the two entries from SetUp, because a test
        // may set the size of another one, as the GGUF test does.
        for (const auto& spec : model_catalogue()) set_model_size_for_tests(spec.id, std::nullopt);
        ModelTest::TearDown();
    }
    // Imports with the dialog answering `path` (none: closed without a choice).
    json import(const std::string& command, const std::string& id, std::optional<fs::path> path) {
        {
            // The lock covers the assignment alone. The presenter takes the same mutex during the
            // call below, so holding it longer would deadlock.
            std::lock_guard lock(m_);
            answer_ = path ? std::optional<std::string>(path->string()) : std::nullopt;
        }
        auto r = call(dispatcher_, command, {{"modelId", id}});
        // Whether the import finished, failed or was cancelled, its job must be gone when the
        // command returns; otherwise the next import of this model would be refused.
        EXPECT_FALSE(model_job_registered(id));
        // Success and failure come back as one kind of value: the command's own JSON, or an object
        // with just "error". A test can look up either key without checking first.
        if (r.ok) return json::parse(*r.ok);
        return json{{"error", r.error.value_or("")}};
    }
    fs::path sense_dir() const { return models_ / SENSE_DIR; }
    // Gives a test an installed model to lose: afterwards the file's text shows whether the import
    // replaced it or left it alone.
    void install_old_sense_voice() {
        write_file(sense_dir() / "model.onnx", ONNX_OLD);
        write_file(sense_dir() / "tokens.txt", "old tokens");
    }

    // Guards requests_ and answer_ while a command runs. The tests read requests_ without it once
    // the call has returned.
    std::mutex m_;
    std::vector<FileDialogRequest> requests_;
    std::optional<std::string> answer_;
    // Called while the dialog counts as open, before its answer is returned; empty means nothing
    // happens.
    std::function<void()> on_dialog_;
};

TEST_F(Import, DialogKindFollowsTheEntryAndClosingCancels) {
    struct Case {
        const char* command;
        const char* id;
        FileDialogRequest::Mode mode;
        std::string filter;
    };
    using Mode = FileDialogRequest::Mode;
    // The command alone does not decide the dialog: import_model_file asks for a file for the
    // first two models but for a folder for opus-mt-zh-en, whose model is a set of separate files.
    const Case cases[] = {
        {"import_model_file", "sense-voice", Mode::OpenFile, "模型压缩包"},
        {"import_model_file", "qwen2.5-3b-instruct-q4_k_m", Mode::OpenFile, "GGUF 模型"},
        {"import_model_file", "opus-mt-zh-en", Mode::PickFolder, ""},
        {"import_model_folder", "sense-voice", Mode::PickFolder, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.id);
        requests_.clear();
        events_->clear();
        // Closing the dialog is a normal result with a status, not an error.
        EXPECT_EQ(import(c.command, c.id, std::nullopt), (json{{"status", "cancelled"}, {"message", nullptr}}));
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].mode, c.mode);
        EXPECT_EQ(requests_[0].filter_name, c.filter);
        // No "verifying" or "extracting" comes before it, since there was nothing to work on.
        EXPECT_EQ(stages(c.id), std::vector<std::string>{"cancelled"});
        // The "import" field follows the command and not the dialog: the third case picks a folder
        // yet reports "file".
        EXPECT_EQ(progress(c.id).back()["import"], std::string(c.command) == "import_model_folder" ? "folder" : "file");
    }
}

TEST_F(Import, ThePagesLanguageNamesTheFilter) {
    for (const auto& [lang, filter] : {std::pair{"ko", "모델 압축 파일"}, std::pair{"en", "Model archive"}}) {
        requests_.clear();
        // Called directly because import() has no way to pass a language. answer_ is still empty,
        // so the dialog closes without a choice and the command succeeds as cancelled.
        const auto r = call(dispatcher_, "import_model_file", {{"modelId", "sense-voice"}, {"lang", lang}});
        ASSERT_TRUE(r.ok) << r.error.value_or("");
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].filter_name, filter);
    }
}

// Every case starts with the old model installed, so a success must replace it and a failure must
// leave it readable.
TEST_F(Import, ArchivesInstallWhateverTheirLayout) {
    const fs::path dir = home_.home() / "archives";
    struct Case {
        const char* file;
        std::vector<ArchiveEntry> entries;
        std::string error;  // empty: installs
        std::vector<std::string> stages;
        const char* packed_as = nullptr;  // written in this format, then named `file`
    };
    const std::vector<std::string> ok{"extracting", "verifying", "done"};
    // The first three differ in layout: a top folder with a foreign name, no folder at all, and
    // the files beside an unrelated folder. The others fail. An unsupported format or a wrong
    // archive header stops during "extracting", while a missing file or a wrong model header is
    // found in "verifying".
    const Case cases[] = {
        {"MODEL.TAR.BZ2", {{"any-name/model.onnx", "file", ONNX_NEW}, {"any-name/tokens.txt", "file", "t"}}, "", ok},
        {"flat.tgz", {{"model.onnx", "file", ONNX_NEW}, {"tokens.txt", "file", "t"}}, "", ok},
        {"two-top.zip", {{"docs/readme", "file", "r"}, {"model.onnx", "file", ONNX_NEW}, {"tokens.txt", "file", "t"}},
         "", ok},
        {"model.tar.xz", {{"model.onnx", "file", ONNX_NEW}}, "不支持的压缩包格式（支持 .tar.bz2 / .tar.gz / .zip）",
         {"extracting", "error"}},
        {"partial.tar.gz", {{"top/model.onnx", "file", ONNX_NEW}}, "压缩包中缺少必需文件：tokens.txt",
         {"extracting", "verifying", "error"}},
        {"renamed.tar.bz2", {{"model.onnx", "file", ONNX_NEW}, {"tokens.txt", "file", "t"}},
         "所选文件不是有效的 .tar.bz2 压缩包（文件头校验失败）", {"extracting", "error"}, "zip"},
        {"not-a-model.tar.gz", {{"model.onnx", "file", "plain text, no model"}, {"tokens.txt", "file", "t"}},
         "model.onnx 不是有效的 ONNX 模型（文件头校验失败）", {"extracting", "verifying", "error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        events_->clear();
        // An earlier case may have left the new model here, so the folder is rebuilt from nothing.
        fs::remove_all(sense_dir());
        install_old_sense_voice();
        const fs::path archive = dir / c.file;
        // make_archive has no xz mode and would write a plain tar under this name, so a few bytes
        // are written instead.
        if (std::string(c.file).ends_with(".xz")) {
            write_file(archive, "not really");
        } else if (c.packed_as) {
            // Packed under a name that gives the wanted format, then renamed. The result is a real
            // zip called .tar.bz2, where name and header disagree.
            const fs::path packed = dir / (std::string("packed.") + c.packed_as);
            make_archive(packed, c.entries);
            fs::rename(packed, archive);
        } else {
            make_archive(archive, c.entries);
        }
        const json out = import("import_model_file", "sense-voice", archive);
        EXPECT_EQ(stages("sense-voice"), c.stages);
        // The staging folder must be gone after a failure as well as after a success.
        EXPECT_FALSE(fs::exists(models_ / (".import-" + SENSE_DIR)));
        if (c.error.empty()) {
            EXPECT_EQ(out, (json{{"status", "done"}, {"message", nullptr}}));
            EXPECT_EQ(read_file(sense_dir() / "model.onnx"), ONNX_NEW);
            // No hidden entry named after the model's folder may stay inside the installed model.
            EXPECT_FALSE(fs::exists(sense_dir() / ".sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17"));
        } else {
            EXPECT_EQ(out["error"], c.error);
            EXPECT_EQ(progress("sense-voice").back()["message"], c.error);
            EXPECT_EQ(read_file(sense_dir() / "model.onnx"), ONNX_OLD);
        }
    }
}

// Files named as the model but far smaller than the catalogue says it is are not the model:
// refused before anything is installed, whichever way they come.
TEST_F(Import, FilesFarSmallerThanTheirEntryAreRefused) {
    // Takes back the small sizes from SetUp, so that the catalogue's own sizes apply to these tiny
    // files.
    for (const auto& spec : model_catalogue()) set_model_size_for_tests(spec.id, std::nullopt);
    const fs::path archive = home_.home() / "sense-voice.tar.bz2";
    make_archive(archive, {{"model.onnx", "file", ONNX_NEW}, {"tokens.txt", "file", "t"}});
    // An archive is measured by its packed size, so the number is read from the file and not added
    // up from the entries.
    const auto archive_bytes = std::to_string(fs::file_size(archive));
    const json from_archive = import("import_model_file", "sense-voice", archive);
    EXPECT_EQ(from_archive["error"], "导入的文件太小，不是该模型：至少应有 224000000 字节，实际只有 " + archive_bytes + " 字节");
    // The refusal comes before "verifying": the size of the archive is enough to turn it down.
    EXPECT_EQ(stages("sense-voice"), (std::vector<std::string>{"extracting", "error"}));
    EXPECT_FALSE(fs::exists(sense_dir()));

    const fs::path folder = home_.home() / "opus";
    write_file(folder / "encoder_model_int8.onnx", ONNX_NEW);
    write_file(folder / "decoder_model_merged_int8.onnx", ONNX_NEW);
    write_file(folder / "tokenizer.json", "{}");
    // A folder is measured by the sum of its files: two models of 11 bytes and the 2 bytes of "{}"
    // make 24.
    const auto folder_bytes = std::to_string(2 * ONNX_NEW.size() + 2);
    events_->clear();
    const json from_folder = import("import_model_folder", "opus-mt-zh-en", folder);
    EXPECT_EQ(from_folder["error"], "导入的文件太小，不是该模型：至少应有 30000000 字节，实际只有 " + folder_bytes + " 字节");
    EXPECT_EQ(stages("opus-mt-zh-en"), (std::vector<std::string>{"verifying", "error"}));
    EXPECT_EQ(progress("opus-mt-zh-en").back()["import"], "folder");
    EXPECT_FALSE(fs::exists(models_ / "opus-mt-zh-en"));
}

TEST_F(Import, FailedSwapKeepsTheOldModel) {
    install_old_sense_voice();
    const fs::path archive = home_.home() / "m.tar.bz2";
    make_archive(archive, {{"m/model.onnx", "file", ONNX_NEW}, {"m/tokens.txt", "file", "t"}});
    // Each rename that goes through this hook now fails as if the disk were full, so the import
    // gets as far as the swap and no further.
    set_dir_renamer_for_tests(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::no_space_on_device); });
    const json out = import("import_model_file", "sense-voice", archive);
    // Compares the start of the message alone, because the text after the colon comes from the
    // system. A result of 0 from rfind means the message begins with it.
    EXPECT_EQ(out["error"].get<std::string>().rfind("Failed to move model into place: ", 0), 0u) << out;
    EXPECT_EQ(read_file(sense_dir() / "model.onnx"), ONNX_OLD);
    EXPECT_FALSE(fs::exists(models_ / (".old-" + SENSE_DIR)));
    EXPECT_FALSE(fs::exists(models_ / (".import-" + SENSE_DIR)));
}

TEST_F(Import, LeftoversOfAnInterruptedSwapAreRestored) {
    // A crash between moving the old model aside and the new one in.
    write_file(models_ / (".old-" + SENSE_DIR) / "model.onnx", ONNX_OLD);
    write_file(models_ / (".old-" + SENSE_DIR) / "tokens.txt", "old tokens");
    write_file(models_ / (".import-" + SENSE_DIR) / "junk", "j");
    const ModelSpec& spec = *find_model_spec("sense-voice");
    // The model's folder is missing, so the .old- folder holds the last complete copy and is moved
    // back. The .import- folder is unfinished work and is deleted.
    clean_model_leftovers(models_, spec);
    EXPECT_EQ(read_file(sense_dir() / "model.onnx"), ONNX_OLD);
    EXPECT_FALSE(fs::exists(models_ / (".old-" + SENSE_DIR)));
    EXPECT_FALSE(fs::exists(models_ / (".import-" + SENSE_DIR)));
}

// The next start removes what an import or a download killed mid-way staged, for every model
// without a running job; the staging of a job that runs is left to it.
TEST_F(Import, TheNextStartRemovesStagingOfInterruptedJobsOnly) {
    const std::string other_dir = "qwen2.5-3b-instruct";
    write_file(models_ / (".import-" + SENSE_DIR) / "model.onnx", std::string(4096, 'x'));
    write_file(models_ / (".download-" + other_dir) / "part", "p");
    // Has the staging prefix but belongs to no catalogue entry, so the clean-up must leave it
    // alone.
    write_file(models_ / ".import-not-a-catalogue-model" / "mine", "kept");
    install_old_sense_voice();
    // Registers a job without doing any work, which is enough for the clean-up to treat the model
    // as busy.
    auto running = begin_model_job("qwen2.5-3b-instruct-q4_k_m");
    ASSERT_TRUE(running.has_value());

    clean_interrupted_model_jobs(models_);
    EXPECT_FALSE(fs::exists(models_ / (".import-" + SENSE_DIR)));
    EXPECT_TRUE(fs::exists(models_ / (".download-" + other_dir) / "part")) << "its job is running";
    EXPECT_EQ(read_file(models_ / ".import-not-a-catalogue-model" / "mine"), "kept");
    EXPECT_EQ(read_file(sense_dir() / "model.onnx"), ONNX_OLD);
    // The clean-up holds a model while it works on it and has to let go afterwards, or the next
    // download would find it taken.
    EXPECT_FALSE(model_job_registered("sense-voice"));

    // With the job ended, the same call now removes the folder it spared before.
    end_model_job("qwen2.5-3b-instruct-q4_k_m");
    clean_interrupted_model_jobs(models_);
    EXPECT_FALSE(fs::exists(models_ / (".download-" + other_dir)));
}

// A download asked for while start-up removes the model's leftovers is not refused as a second
// job: it waits for the clean-up and then runs.
TEST_F(Import, AJobAskedForDuringTheStartUpCleanUpWaitsForItInsteadOfBeingRefused) {
    ASSERT_TRUE(begin_model_cleanup("sense-voice"));
    // A second clean-up of the same model is turned down at once, whereas a job waits.
    EXPECT_FALSE(begin_model_cleanup("sense-voice"));
    std::optional<Result<runtime::CancelFlag>> job;
    // The thread may ask before or after the clean-up ends below. Both orders must give it the
    // job, so the test does not depend on timing.
    std::thread asking([&] { job = begin_model_job("sense-voice"); });
    end_model_cleanup("sense-voice");
    // The thread writes job without a lock; joining first makes it ready to be read here.
    asking.join();
    ASSERT_TRUE(job && job->has_value()) << (job && !job->has_value() ? job->error().message : "no answer");
    EXPECT_TRUE(model_job_registered("sense-voice"));
    EXPECT_FALSE(begin_model_cleanup("sense-voice")) << "a running job keeps its leftovers";
    end_model_job("sense-voice");
}

TEST_F(Import, GgufFilesAreCheckedByMagicSizeAndName) {
    const std::string id = "qwen2.5-3b-instruct-q4_k_m";
    const std::string required = "qwen2.5-3b-instruct-q4_k_m.gguf";
    const fs::path model_dir = models_ / "qwen2.5-3b-instruct";
    const fs::path made = home_.home() / "made" / "tiny.gguf";
    ASSERT_TRUE(write_tiny_llama_gguf(made));
    // The bytes of a real, tiny GGUF model, used both as a file of the wrong size and, with the
    // entry's size changed to match, as the right one.
    const std::string model = read_file(made);
    struct Case {
        const char* name;
        std::string bytes;
        bool test_catalogue;  // the entry's size is that of the model the test made
        std::string error;    // empty: installs
        std::vector<std::string> stages;
    };
    const std::vector<std::string> refused{"verifying", "error"};
    // The cases follow the order of the checks: minimum length, magic, size, name. "tiny.gguf" has
    // a wrong name too but is refused for its 3 bytes. A wrong name is found last, after
    // "extracting" has been reported.
    const Case cases[] = {
        {"tiny.gguf", "GGU", false, "文件太小，不是有效的 GGUF 模型", refused},
        {"qwen2.5-3b-instruct-q4_k_m.gguf", "GGML model", false, "所选文件不是有效的 GGUF 模型（magic 校验失败）", refused},
        // A file that merely starts like one, named as the 2 GB model, is not that model.
        {"qwen2.5-3b-instruct-q4_k_m.gguf", "GGUF model", false, "导入的文件大小与该模型不符：应为 2104932768 字节，实际为 10 字节",
         refused},
        {"qwen2.5-3b-instruct-q4_k_m.gguf", model, false,
         "导入的文件大小与该模型不符：应为 2104932768 字节，实际为 " + std::to_string(model.size()) + " 字节", refused},
        {"wrong-name.gguf", model, true, "导入的文件名与模型要求不匹配，需要文件：" + required,
         {"verifying", "extracting", "error"}},
        {"qwen2.5-3b-instruct-q4_k_m.gguf", model, true, "", {"verifying", "extracting", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.test_catalogue ? " (test catalogue)" : ""));
        // Set anew for each case, since the size stays in force until it is changed. No value
        // brings back the catalogue's own size.
        set_model_size_for_tests(id, c.test_catalogue ? std::optional<std::uint64_t>(model.size()) : std::nullopt);
        events_->clear();
        const fs::path file = home_.home() / "picked" / c.name;
        write_file(file, c.bytes);
        const json out = import("import_model_file", id, file);
        EXPECT_EQ(stages(id), c.stages);
        if (c.error.empty()) {
            EXPECT_EQ(out["status"], "done");
            EXPECT_EQ(read_file(model_dir / c.name), c.bytes);
        } else {
            EXPECT_EQ(out["error"], c.error);
            EXPECT_EQ(progress(id).back()["import"], "file");
            // Holds for the refused cases because the one that installs comes last; before it,
            // nothing has been put in the folder.
            EXPECT_FALSE(fs::exists(model_dir / c.name));
        }
    }
    // Only the model's own file is left: no temporary copy.
    std::vector<std::string> names;
    // The iteration lists hidden files too, so a temporary copy left behind would show up here.
    for (const auto& e : fs::directory_iterator(model_dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{required});
}

TEST_F(Import, FoldersAreCheckedFirstAndCopiedWithoutSpecialFiles) {
    const std::string id = "opus-mt-zh-en";
    const fs::path model_dir = models_ / id;
    // An older file that the refused import must leave and the accepted one must replace.
    write_file(model_dir / "tokenizer.json", "old");
    const fs::path picked = home_.home() / "picked-folder";
    write_file(picked / "encoder_model_int8.onnx", ONNX_NEW);
    write_file(picked / "tokenizer.json", "new");

    // The decoder is missing, and that is found before anything is copied: tokenizer.json would
    // otherwise already read "new".
    const json missing = import("import_model_folder", id, picked);
    EXPECT_EQ(missing["error"], "文件夹中缺少必需文件：decoder_model_merged_int8.onnx");
    EXPECT_EQ(read_file(model_dir / "tokenizer.json"), "old");

    // A link to a regular file is copied as that file; a FIFO would block a copy forever.
    write_file(home_.home() / "elsewhere" / "decoder.onnx", ONNX_OLD);
    // The link's target lies outside the picked folder, so copying the link itself would tie the
    // installed model to a file elsewhere.
    fs::create_symlink(home_.home() / "elsewhere" / "decoder.onnx", picked / "decoder_model_merged_int8.onnx");
    ASSERT_EQ(::mkfifo((picked / "pipe").c_str(), 0600), 0);
    // Files in subfolders are not required ones, but they are copied along with their folder.
    write_file(picked / "sub" / "source.spm", "s");
    events_->clear();
    EXPECT_EQ(import("import_model_folder", id, picked)["status"], "done");
    EXPECT_EQ(stages(id), (std::vector<std::string>{"verifying", "extracting", "done"}));
    EXPECT_EQ(read_file(model_dir / "tokenizer.json"), "new");
    EXPECT_EQ(read_file(model_dir / "decoder_model_merged_int8.onnx"), ONNX_OLD);
    EXPECT_FALSE(fs::is_symlink(model_dir / "decoder_model_merged_int8.onnx"));
    EXPECT_EQ(read_file(model_dir / "sub" / "source.spm"), "s");
    // Looks at the entry itself. A plain exists() follows links and would report a dangling one as
    // absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(model_dir / "pipe")));
}

TEST_F(Import, CancelDuringTheDialogAndAnImportDuringADownload) {
    const fs::path archive = home_.home() / "m.tar.bz2";
    make_archive(archive, {{"model.onnx", "file", ONNX_NEW}, {"tokens.txt", "file", "t"}});
    // The cancel arrives while the dialog is open, and the dialog then still answers with a good
    // archive. The cancel has to win over the answer.
    on_dialog_ = [this] { EXPECT_TRUE(run("cancel_model_download", {{"modelId", "sense-voice"}}).is_null()); };
    EXPECT_EQ(import("import_model_file", "sense-voice", archive)["status"], "cancelled");
    EXPECT_FALSE(fs::exists(sense_dir()));
    // Otherwise the imports below would cancel themselves too.
    on_dialog_ = nullptr;

    requests_.clear();
    events_->clear();
    // Stands for a running download: the registered job is what makes the model busy.
    auto flag = begin_model_job("sense-voice");
    ASSERT_TRUE(flag);
    // Not through import(), which expects that no job is registered afterwards; here the job
    // belongs to the test and goes on.
    auto r = call(dispatcher_, "import_model_file", {{"modelId", "sense-voice"}});
    EXPECT_EQ(r.error, "该模型正在下载或导入中");
    // The refusal comes before the dialog opens and sends no progress, so the page showing the
    // running download is not disturbed.
    EXPECT_TRUE(requests_.empty());
    EXPECT_TRUE(events_->events().empty());
    end_model_job("sense-voice");
    EXPECT_EQ(import("import_model_file", "nope", archive)["error"], "Unknown model: nope");
}

}  // namespace
}  // namespace ql::test
