/*
 * Covers the ordered buffer of subtitle lines and the two ways that fill it: events on a bus and
 * commands through the dispatcher. Segments and translations meet in one line by sequence id,
 * whichever comes first, and a snapshot gives the lines back for comparison or as JSON. The bus
 * tests use a buffer of their own, while the command test works on the shared one from
 * subtitle_buffer() and so has to clear it first.
 */
#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "call_helper.h"
#include "subtitle/subtitle_feed.h"

namespace ql::subtitle {
namespace {

using nlohmann::json;

std::string ids_and_texts(const std::vector<SubtitleSegment>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += std::to_string(l.sequence_id) + ":" + l.text + (l.is_partial ? "~" : "");
        if (l.translation) out += "=" + *l.translation;
        out += " ";
    }
    return out;
}

TEST(SubtitleBuffer, OrderReplaceTranslateAndTrim) {
    SubtitleBuffer b;
    for (std::uint64_t id : {1, 3, 2}) b.push_segment({id, "l" + std::to_string(id), false});
    EXPECT_EQ(ids_and_texts(b.snapshot()), "1:l1 2:l2 3:l3 ");

    b.clear();
    b.push_segment({5, "he", true});
    b.push_segment({5, "hello", true});
    // A translation for an unknown id creates a line with empty text, so it is not lost when it
    // overtakes its segment.
    b.push_translation({7, "sieben"});       // before its line exists
    b.push_segment({5, "hello all", false});
    b.push_segment({7, "seven", true});      // fills the line, keeps the translation
    b.push_translation({5, "hallo"});
    b.push_translation({5, "hallo alle"});   // replaces the first translation
    EXPECT_EQ(ids_and_texts(b.snapshot()), "5:hello all=hallo alle 7:seven~=sieben ");

    b.clear();
    for (std::uint64_t id = 1; id <= 50; ++id) b.push_segment({id, "", false});
    // Trimming drops the smallest id, not the line that was added last. With 1 to 50 held, adding
    // 0 removes 0 itself, while adding 51 removes 1 and leaves 2 to 51.
    b.push_segment({0, "too old", false});   // inserted, then trimmed at once
    EXPECT_EQ(b.snapshot().front().sequence_id, 1u);
    b.push_segment({51, "", false});
    auto lines = b.snapshot();
    ASSERT_EQ(lines.size(), MAX_SUBTITLE_LINES);
    EXPECT_EQ(lines.front().sequence_id, 2u);
    EXPECT_EQ(lines.back().sequence_id, 51u);
}

TEST(SubtitleBuffer, SnapshotJsonLeavesOutMissingTranslation) {
    SubtitleBuffer b;
    EXPECT_EQ(to_json(b.snapshot()).dump(), "[]");
    b.push_segment({2, "a", true});
    b.push_translation({3, "b"});
    EXPECT_EQ(to_json(b.snapshot()).dump(),
              R"([{"sequence_id":2,"text":"a","is_partial":true},)"
              R"({"sequence_id":3,"text":"","is_partial":false,"translation":"b"}])");
}

TEST(SubtitleFeed, NativeListenersFilterPayloads) {
    runtime::EventBus bus;
    SubtitleBuffer b;
    register_subtitle_listeners(bus, b);
    // Unknown fields are ignored, and a missing is_partial means the line is final, hence no ~
    // after "hi".
    bus.emit("transcript-update", json::parse(R"({"text":"hi","timestamp":"x","sequence_id":4,"confidence":0.5})"));
    bus.emit("transcript-update", json::parse(R"({"text":"p","sequence_id":6,"is_partial":true})"));
    bus.emit("transcript-update", json::parse(R"({"sequence_id":8})"));                  // no text: ignored
    bus.emit("transcript-update", json::parse(R"({"text":"x","sequence_id":"9"})"));     // wrong type: ignored
    bus.emit("translate-update", json::parse(R"({"sequence_id":4,"translated_text":"hallo","is_partial":false})"));
    bus.emit("translate-update", json::parse(R"({"sequence_id":6,"translated_text":"teil","is_partial":true})"));
    bus.emit("translate-update", json::parse(R"({"sequence_id":6,"translated_text":""})"));
    bus.emit("translate-update", json::parse(R"({"sequence_id":6})"));
    EXPECT_EQ(ids_and_texts(b.snapshot()), "4:hi=hallo 6:p~ ");
}

TEST(SubtitleFeed, CommandsThroughTheDispatcher) {
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::AppHandle app;
    dispatch::Dispatcher d(registry, app);
    // This buffer outlives the test, so lines left in it by earlier code would show up in the
    // exact list compared below.
    subtitle_buffer().clear();

    // Arguments as a page sends them: parsed from text.
    for (const char* id : {"1", "3", "2"})
        EXPECT_EQ(test::call(d, "push_subtitle_segment",
                             json::parse(std::string(R"({"update":{"sequence_id":)") + id +
                                         R"(,"text":"t","is_partial":false}})")).ok,
                  "null");
    EXPECT_EQ(test::call(d, "push_subtitle_translation",
                         json::parse(R"({"update":{"sequence_id":9,"translated_text":"x"}})")).ok,
              "null");
    // Unlike the bus listener, the command insists on is_partial. The call fails with an error
    // that names the command, and id 10 does not appear in the list read next.
    auto missing = test::call(d, "push_subtitle_segment", json::parse(R"({"update":{"sequence_id":10,"text":"t"}})"));
    ASSERT_TRUE(missing.error);
    EXPECT_NE(missing.error->find("push_subtitle_segment"), std::string::npos) << *missing.error;
    EXPECT_EQ(test::call(d, "get_subtitle_segments", json::object()).ok,
              R"([{"sequence_id":1,"text":"t","is_partial":false},{"sequence_id":2,"text":"t","is_partial":false},)"
              R"({"sequence_id":3,"text":"t","is_partial":false},)"
              R"({"sequence_id":9,"text":"","is_partial":false,"translation":"x"}])");
    EXPECT_EQ(test::call(d, "clear_subtitle_segments", json::object()).ok, "null");
    EXPECT_EQ(test::call(d, "get_subtitle_segments", json::object()).ok, "[]");
}

}  // namespace
}  // namespace ql::subtitle
