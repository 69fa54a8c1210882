/*
 * Checks the commands that read and write speakers.json and metadata.json inside a meeting folder.
 * The fixture makes HOME a temporary directory and builds recordings/meeting there; tests plant
 * raw bytes with `write`, run a command by name and compare its exact answer or the file's exact
 * bytes. The line they draw: malformed JSON counts as having no entries, while bytes that are not
 * valid text give an error and stay as they are.
 */
#include <fstream>
#include <future>
#include <sstream>

#include "history_fixture.h"
#include "support/temp_home.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct SideFiles : test::HistoryTest {
    // The default recordings folder is HOME's "recordings".
    test::ScopedEnv home{"HOME", fx.dir.path().string()};
    fs::path folder = fx.dir / "recordings" / "meeting";
    void SetUp() override {
        HistoryTest::SetUp();
        fs::create_directories(folder);
    }
    void write(const char* name, const std::string& bytes) { std::ofstream(folder / name, std::ios::binary) << bytes; }
    // Gives an empty string for a file that cannot be opened, so a comparison with non-empty text
    // also proves that the file exists.
    std::string read(const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    json at() { return {{"folderPath", folder.string()}}; }
    json set_args(const std::string& id, const std::string& name) {
        return {{"folderPath", folder.string()}, {"speakerId", id}, {"name", name}};
    }
};

TEST_F(SideFiles, SpeakerNamesAreSetTrimmedAndRemoved) {
    EXPECT_EQ(ok("api_get_speaker_names", at()), "{}");
    EXPECT_EQ(ok("api_set_speaker_name", set_args("S2", "  Bob\u3000")), "null");
    EXPECT_EQ(read("speakers.json"), "{\n  \"S2\": \"Bob\"\n}") << "one entry: exactly three lines";

    write("speakers.json", R"({"S9": 7, "S2": "Bob", "说": ["x"]})");
    // Keys sort by bytes, not by number: S10 comes before S2 because '1' is less than '2', and 说
    // comes last because its first UTF-8 byte, E8, is above ASCII.
    ok("api_set_speaker_name", set_args("S10", "Ann \"A\""));
    EXPECT_EQ(read("speakers.json"),
              "{\n  \"S10\": \"Ann \\\"A\\\"\",\n  \"S2\": \"Bob\",\n  \"S9\": 7,\n  \"说\": [\n    \"x\"\n  ]\n}")
        << "sorted keys; entries of other types survive";
    EXPECT_EQ(ok("api_get_speaker_names", at()), R"({"S10":"Ann \"A\"","S2":"Bob","S9":7,"说":["x"]})");

    // A blank name deletes the entry whatever its type, and deleting an id that has none still
    // succeeds. The last deletion leaves an empty object, not an absent file.
    for (const char* id : {"S10", "S2", "S9", "说", "absent"}) ok("api_set_speaker_name", set_args(id, " \t"));
    EXPECT_EQ(read("speakers.json"), "{}");
    EXPECT_FALSE(fs::exists(folder / ".speakers.json.tmp"));

    // Text that is valid but no JSON object is replaced: nothing could read its names.
    for (const char* text : {"not json", "[1, 2]"}) {
        write("speakers.json", text);
        ok("api_set_speaker_name", set_args("S1", "Cy"));
        EXPECT_EQ(read("speakers.json"), "{\n  \"S1\": \"Cy\"\n}");
    }
    write("speakers.json", "not json");
    EXPECT_EQ(ok("api_get_speaker_names", at()), "{}");
    write("speakers.json", "[1]");
    EXPECT_EQ(ok("api_get_speaker_names", at()), "[1]") << "any JSON value is answered as it is";
}

TEST_F(SideFiles, UnreadableSpeakerFilesAreNeverOverwritten) {
    // E9 opens a three-byte sequence in UTF-8 but a quote follows, so the text is invalid. A set
    // call may replace malformed JSON, but here a rewrite would lose a name that another encoding
    // can still read.
    const std::string latin1 = "{\"S1\": \"Jos\xe9\"}";
    write("speakers.json", latin1);
    auto e = err("api_set_speaker_name", set_args("S2", "Bob"));
    EXPECT_TRUE(e.starts_with("读取说话人配置失败: ")) << e;
    EXPECT_EQ(read("speakers.json"), latin1);
    e = err("api_get_speaker_names", at());
    EXPECT_TRUE(e.starts_with("读取说话人配置失败: ")) << e;

    fs::remove(folder / "speakers.json");
    // A directory in the file's place exists but cannot be read, so it must not pass for an absent
    // file, which would count as no names.
    fs::create_directories(folder / "speakers.json");
    e = err("api_set_speaker_name", set_args("S2", "Bob"));
    EXPECT_TRUE(e.starts_with("读取说话人配置失败: ")) << e;
    EXPECT_TRUE(fs::is_directory(folder / "speakers.json"));

    e = err("api_set_speaker_name", {{"folderPath", (folder / "gone").string()}, {"speakerId", "S"}, {"name", "n"}});
    EXPECT_TRUE(e.starts_with("写入说话人配置失败: ")) << e;
}

TEST_F(SideFiles, SpeakerNamesAreWrittenOnlyInAMeetingFolderOfTheRecordingsFolder) {
    const fs::path outside = fx.dir / "elsewhere";
    fs::create_directories(outside);
    // The link lies in the recordings folder by name but leads out of it, so comparing path text
    // alone would accept it.
    fs::create_directory_symlink(outside, fx.dir / "recordings" / "link");
    for (const fs::path& other : {outside, fx.dir / "recordings" / "link", fx.dir / "recordings"}) {
        SCOPED_TRACE(other.string());
        EXPECT_EQ(err("api_set_speaker_name", {{"folderPath", other.string()}, {"speakerId", "S1"}, {"name", "Eve"}}),
                  "写入说话人配置失败: not a meeting folder of the recordings folder: '" + other.string() + "'");
        EXPECT_FALSE(fs::exists(other / "speakers.json"));
    }
    EXPECT_EQ(ok("api_set_speaker_name", set_args("S1", "Ann")), "null");
    EXPECT_EQ(read("speakers.json"), "{\n  \"S1\": \"Ann\"\n}");
}

// A name is bounded in characters (64 Chinese characters pass, 65 do not); a refused one changes nothing.
TEST_F(SideFiles, SpeakerNamesAreBounded) {
    std::string longest;
    // Each of these characters takes three bytes in UTF-8, so the accepted name is 192 bytes long;
    // a limit counted in bytes would refuse it.
    for (int i = 0; i < 64; ++i) longest += "名";
    EXPECT_EQ(ok("api_set_speaker_name", set_args("S1", longest)), "null");
    EXPECT_EQ(err("api_set_speaker_name", set_args("S1", longest + "x")),
              "写入说话人配置失败: 说话人名称过长（最多 64 个字符）");
    EXPECT_EQ(err("api_set_speaker_name", set_args("S1", std::string(10'000, 'a'))),
              "写入说话人配置失败: 说话人名称过长（最多 64 个字符）");
    EXPECT_EQ(read("speakers.json"), "{\n  \"S1\": \"" + longest + "\"\n}");
}

// Nesting deep enough to overflow a pool thread's stack in any recursive walk reads like text
// that is no JSON, in each side file.
TEST_F(SideFiles, DeeplyNestedFilesReadLikeMalformedOnes) {
    // The brackets balance, so this is well-formed JSON and only its depth makes it count as
    // unreadable. The set call below therefore drops the S1 entry instead of keeping it.
    const std::string deep = "{\"S1\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    write("speakers.json", deep);
    EXPECT_EQ(ok("api_get_speaker_names", at()), "{}");
    ok("api_set_speaker_name", set_args("S2", "Bob"));
    EXPECT_EQ(read("speakers.json"), "{\n  \"S2\": \"Bob\"\n}");

    write("metadata.json", "{\"retranscribed_model\": \"m\", \"x\": " + std::string(200'000, '{') + "}");
    EXPECT_EQ(ok("api_get_offline_recognition_info", at()),
              R"({"duration_seconds":0.0,"elapsed_seconds":0.0,"model":"","retranscribed_at":"","warnings":[]})");
    EXPECT_EQ(ok("api_get_retranscribed_model", at()), R"("")");
}

// A set call changes one entry of a file that holds them all, so overlapping calls that read the
// same old content would drop each other's names.
TEST_F(SideFiles, ConcurrentRenamesAllSurvive) {
    constexpr int N = 16;
    std::vector<std::future<test::CallOutcome>> calls;
    for (int i = 0; i < N; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            return test::call(*dispatcher, "api_set_speaker_name", set_args("S" + std::to_string(i), "n"));
        }));
    // `get` waits for its call, so no writer is left when the file is read; one lost update would
    // bring the count below 16.
    for (auto& c : calls) EXPECT_TRUE(c.get().ok.has_value());
    EXPECT_EQ(json::parse(read("speakers.json")).size(), static_cast<std::size_t>(N));
}

TEST_F(SideFiles, OfflineRecognitionDetails) {
    EXPECT_EQ(ok("api_get_offline_recognition_info", at()), "{}");
    EXPECT_EQ(ok("api_get_retranscribed_model", at()), R"("")");

    // Numbers come out as floating point (12 becomes 12.0) and a wrong type falls back to the
    // default: the text "12" gives 0.0, a model of 5 gives an empty string. Warnings are the
    // exception: null stays null, while an absent list becomes [].
    const struct {
        const char* metadata;
        const char* info;
        const char* model;
    } cases[] = {
        {R"({"meeting_name": "m", "duration_seconds": 12})",
         R"({"duration_seconds":12.0,"elapsed_seconds":0.0,"model":"","retranscribed_at":"","warnings":[]})", R"("")"},
        {R"({"duration_seconds": 1.5, "retranscribed_model": "sense-voice", "retranscribe_elapsed_seconds": 3,
            "retranscribed_at": "2025-03-01T01:30:00+00:00", "retranscription_warnings": ["w1"]})",
         R"({"duration_seconds":1.5,"elapsed_seconds":3.0,"model":"sense-voice","retranscribed_at":"2025-03-01T01:30:00+00:00","warnings":["w1"]})",
         R"("sense-voice")"},
        {R"({"duration_seconds": "12", "retranscribed_model": 5, "retranscription_warnings": null})",
         R"({"duration_seconds":0.0,"elapsed_seconds":0.0,"model":"","retranscribed_at":"","warnings":null})", R"("")"},
        {"not json", R"({"duration_seconds":0.0,"elapsed_seconds":0.0,"model":"","retranscribed_at":"","warnings":[]})",
         R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        write("metadata.json", c.metadata);
        EXPECT_EQ(ok("api_get_offline_recognition_info", at()), c.info);
        EXPECT_EQ(ok("api_get_retranscribed_model", at()), c.model);
    }

    // FF never occurs in UTF-8, so both commands report an error here instead of the defaults that
    // malformed JSON gets.
    write("metadata.json", "{\"retranscribed_model\": \"\xff\"}");
    for (const char* command : {"api_get_offline_recognition_info", "api_get_retranscribed_model"}) {
        auto e = err(command, at());
        EXPECT_TRUE(e.starts_with("读取元数据失败: ")) << e;
    }
}

}  // namespace
}  // namespace ql::history
