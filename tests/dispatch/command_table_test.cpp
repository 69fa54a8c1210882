/*
 * Checks the command table from three sides: row by row, through find_command, and as exported
 * JSON that is parsed again. Totals for all rows, for synchronous rows and for each owner are
 * fixed here, so adding, dropping or moving a command means changing these numbers too. No command
 * is run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "dispatch/command_spec.h"
#include "dispatch/command_table_json.h"

namespace ql::dispatch {
namespace {

TEST(CommandTable, NamesKindsAndOwners) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 201u);
    std::set<std::string_view> names;
    std::map<Owner, int> per_owner;
    std::map<std::size_t, int> per_length;
    int sync = 0;
    for (const auto& spec : table) {
        SCOPED_TRACE(std::string(spec.name));
        EXPECT_TRUE(names.insert(spec.name).second) << "duplicate";
        EXPECT_GE(spec.name.size(), MIN_COMMAND_NAME_LEN);
        EXPECT_LE(spec.name.size(), MAX_COMMAND_NAME_LEN);
        // Compares addresses: the lookup must return this very row, not a copy or another row with
        // the same name.
        EXPECT_EQ(find_command(spec.name), &spec);
        sync += spec.kind == CommandKind::Sync;
        ++per_owner[spec.owner];
        ++per_length[spec.name.size()];
        std::set<std::string_view> keys;
        // Keys have to be unique within one command only; the set starts empty for each row.
        for (const auto& a : spec.args) EXPECT_TRUE(keys.insert(a.key).second) << a.key;
    }
    EXPECT_EQ(sync, 29);
    // The counts add up to the 201 rows asserted above. Comparing whole maps also fails when an
    // owner turns up that is not listed.
    const std::map<Owner, int> expected = {
        {Owner::AppCore, 43},        {Owner::Storage, 4},      {Owner::Audio, 10},
        {Owner::SpeechRecognition, 9}, {Owner::RecordingControl, 26}, {Owner::RecordingPersistence, 3},
        {Owner::AudioFiles, 6},      {Owner::Retranscription, 5}, {Owner::Translation, 10},
        {Owner::Summaries, 13},      {Owner::History, 25},     {Owner::Notifications, 14},
        {Owner::AuxWindows, 21},     {Owner::Models, 12},
    };
    EXPECT_EQ(per_owner, expected);
    // Limits how many names may share one length to 17; a failure prints the length concerned.
    for (auto [len, count] : per_length) EXPECT_LE(count, 17) << len;
    EXPECT_EQ(table.front().name, "get_log_dir");
    EXPECT_EQ(table.back().name, "request_screen_recording_permission_command");
}

TEST(CommandTable, RowsCarryArgumentsAndInjectedParameters) {
    const CommandSpec* seg = find_command("api_get_recording_segments");
    ASSERT_NE(seg, nullptr);
    // Asserted before indexing, since a shorter row would be read past its end.
    ASSERT_EQ(seg->args.size(), 4u);
    EXPECT_EQ(seg->args[1].key, "limit");
    EXPECT_EQ(seg->args[1].kind, ArgKind::I64);
    EXPECT_TRUE(seg->args[3].optional);
    ASSERT_EQ(seg->injected.size(), 2u);
    // Order counts here: the injected parameters are compared by position, and App and AppHandle
    // are separate values.
    EXPECT_EQ(seg->injected[0], Injected::App);
    EXPECT_EQ(seg->injected[1], Injected::State);

    const CommandSpec* mon = find_command("start_system_audio_monitoring");
    ASSERT_NE(mon, nullptr);
    ASSERT_EQ(mon->injected.size(), 2u);
    EXPECT_EQ(mon->injected[0], Injected::AppHandle);
    EXPECT_EQ(mon->injected[1], Injected::DetectorState);

    const CommandSpec* save = find_command("api_save_transcript");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->args[1].kind, ArgKind::RecordArray);
    // For an array of records, the name is that of the element type.
    EXPECT_EQ(save->args[1].record, "RecordingSegmentInput");
}

TEST(CommandTable, LookupIsExact) {
    // Near misses of real names: wrong case, a trailing space, one character short, one too many,
    // and the empty string.
    for (const char* name : {"Start_recording", "start_recording ", "start_recordin", "start_recordingg",
                             "get_log_di", "", "request_screen_recording_permission_commandx"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_command(name), nullptr);
    }
    EXPECT_NE(find_command("start_recording"), nullptr);
}

TEST(CommandTable, ExportedJsonRoundTrips) {
    const auto exported = command_table_json();
    // Going through text checks what a reader of the exported file would get, not just the object
    // in memory.
    const auto reparsed = nlohmann::json::parse(exported.dump());
    EXPECT_TRUE(check_command_table_json(reparsed).has_value());
    ASSERT_EQ(reparsed["commands"].size(), 201u);
    const auto& first = reparsed["commands"][0];
    // The export has its own order: it begins with api_delete_recording, whereas the table begins
    // with get_log_dir.
    EXPECT_EQ(first["name"], "api_delete_recording");

    auto changed = reparsed;
    // Emptying one argument list must be noticed, and the error must name the altered command,
    // whose name is taken from the unaltered copy.
    changed["commands"][3]["args"] = nlohmann::json::array();
    auto r = check_command_table_json(changed);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(reparsed["commands"][3]["name"].get<std::string>()), std::string::npos);

    // The file the build wrote is the same table.
    if (const char* build = std::getenv("QL_BUILD_DIR")) {
        // Reached only when QL_BUILD_DIR is set; without it the test passes on the in-memory
        // checks alone.
        const std::filesystem::path file = std::filesystem::path(build) / "generated" / "command_table.json";
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        std::ifstream in(file);
        EXPECT_TRUE(check_command_table_json(nlohmann::json::parse(in)).has_value());
    }
}

}  // namespace
}  // namespace ql::dispatch
