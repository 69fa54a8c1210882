/*
 * Checks the commands that read and edit stored segments: paging within one recording, text search
 * across recordings, and replacing a segment's text. Rows are put in by direct SQL, often in
 * shuffled order, so a correct result order has to come from the queries. Larger generated sets
 * compare two ways to the same answer: joined pages against the whole list, and a search split
 * into ranges against a single scan.
 */
#include <random>

#include <fmt/format.h>

#include "history/transcript_search.h"
#include "history_fixture.h"

namespace ql::history {
namespace {

using json = nlohmann::json;

struct SegmentCommands : test::HistoryTest {
    void add_recording(const std::string& id, const std::string& created) {
        fx.exec(fmt::format("INSERT INTO recordings (id, title, created_at, updated_at) VALUES ('{0}', 'T {0}', "
                            "'{1}', '{1}')",
                            id, created));
    }
    // The stored id is the recording id, "::" and own_id, which is the form the commands return
    // and expect. Columns not listed here keep their defaults, visible below as null end_ms and
    // speaker and an empty translation. Text goes into the SQL as it is, so it must not contain
    // single quotes.
    void add_segment(const std::string& rec, const std::string& own_id, const std::string& text, int start,
                     const std::string& source = "realtime") {
        fx.exec(fmt::format("INSERT INTO transcript_segments (id, recording_id, text, start_ms, source, created_at) "
                            "VALUES ('{0}::{1}', '{0}', '{2}', {3}, '{4}', '2025-01-01T00:00:00+00:00')",
                            rec, own_id, text, start, source));
    }
    static std::vector<std::string> ids(const json& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e["id"].get<std::string>());
        return out;
    }
};

TEST_F(SegmentCommands, PagingCutsTheFilteredListInStartOrder) {
    add_recording("r", "2025-01-01T00:00:00+00:00");
    // Inserted out of order: pages follow start_ms.
    add_segment("r", "s3", "three", 300, "offline_asr");
    add_segment("r", "s0", "zero", 0);
    add_segment("r", "s4", "four", 400);
    add_segment("r", "s1", "one", 100, "offline_asr");
    add_segment("r", "s2", "two", 200);

    struct Case {
        std::int64_t limit, offset;
        json source;  // null = not given
        std::vector<std::string> page;
        std::int64_t total;
        bool has_more;
    };
    // total_count counts the segments that pass the source filter, whatever the page holds.
    // has_more compares offset plus page size with that total: 0 + 2 is below 5, while 3 + 2
    // reaches it. A limit of 0 or less gives an empty page with more to come, and a negative
    // offset counts as 0. The source must match exactly, so "REALTIME" finds nothing, and an empty
    // source is a filter that matches no segment here.
    const Case cases[] = {
        {2, 0, nullptr, {"r::s0", "r::s1"}, 5, true},
        {2, 3, nullptr, {"r::s3", "r::s4"}, 5, false},  // ends exactly at the last one
        {0, 0, nullptr, {}, 5, true},
        {-1, 2, nullptr, {}, 5, true},
        {2, -5, nullptr, {"r::s0", "r::s1"}, 5, true},
        {2, 5, nullptr, {}, 5, false},
        {9, 7, nullptr, {}, 5, false},
        {10, 0, "offline_asr", {"r::s1", "r::s3"}, 2, false},
        {1, 0, "offline_asr", {"r::s1"}, 2, true},
        {10, 0, "", {}, 0, false},
        {10, 0, "REALTIME", {}, 0, false},
        {10, 1, "realtime", {"r::s2", "r::s4"}, 3, false},
    };
    for (const auto& c : cases) {
        json args = {{"recordingId", "r"}, {"limit", c.limit}, {"offset", c.offset}};
        // Leaves the key out altogether; an explicit null is checked separately after the loop.
        if (!c.source.is_null()) args["source"] = c.source;
        SCOPED_TRACE(args.dump());
        auto page = ok_json("api_get_recording_segments", args);
        EXPECT_EQ(ids(page["segments"]), c.page);
        EXPECT_EQ(page["total_count"], c.total);
        EXPECT_EQ(page["has_more"], c.has_more);
    }
    // Null counts as not given; the key order and the segment form are fixed.
    EXPECT_EQ(ok("api_get_recording_segments", {{"recordingId", "r"}, {"limit", 1}, {"offset", 0}, {"source", nullptr}}),
              R"({"segments":[{"id":"r::s0","text":"zero","start_ms":0,"end_ms":null,"speaker":null,)"
              R"("source":"realtime","translation":""}],"total_count":5,"has_more":true})");
    // A fractional limit is refused, not rounded.
    EXPECT_FALSE(err("api_get_recording_segments", {{"recordingId", "r"}, {"limit", 1.5}, {"offset", 0}}).empty());
}

TEST_F(SegmentCommands, PagesOfALongTranscriptJoinToTheWholeList) {
    // Many segments share a start: each page must continue exactly where the last one ended.
    add_recording("long", "2025-01-01T00:00:00+00:00");
    // 7919 and 5000 share no factor, so (i * 7919) % 5000 takes each value from 0 to 4999 once:
    // ids are unique but inserted out of order. Integer division by 10 then gives groups of ten
    // segments with the same start; i = 1 becomes id 2919 with start 291.
    fx.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
            "INSERT INTO transcript_segments (id, recording_id, text, start_ms, source, created_at) "
            "SELECT 'long::' || ((i * 7919) % 5000), 'long', 'line ' || i, ((i * 7919) % 5000) / 10, "
            "CASE WHEN i % 3 = 0 THEN 'offline_asr' ELSE 'realtime' END, '2025-01-01T00:00:00+00:00' FROM n");
    // The unpaged list is the reference for order as well as content, including the order within
    // equal starts.
    const json whole = ok_json("api_get_recording", {{"recordingId", "long"}})["segments"];
    ASSERT_EQ(whole.size(), 5000u);
    for (const json& source : {json(nullptr), json("offline_asr")}) {
        SCOPED_TRACE(source.dump());
        json expected = json::array();
        for (const auto& s : whole)
            if (source.is_null() || s["source"] == source) expected.push_back(s);
        json joined = json::array();
        // A step of 333 makes pages end inside a group of equal starts: the first one stops after
        // three of the ten segments starting at 33. Without a stable order among equals, a segment
        // could be repeated or lost there. The unfiltered run takes 16 pages, the last with 5
        // segments.
        for (std::int64_t offset = 0;; offset += 333) {
            json args = {{"recordingId", "long"}, {"limit", 333}, {"offset", offset}, {"source", source}};
            const json page = ok_json("api_get_recording_segments", args);
            EXPECT_EQ(page["total_count"], expected.size());
            for (const auto& s : page["segments"]) joined.push_back(s);
            if (!page["has_more"].get<bool>()) break;
        }
        EXPECT_EQ(joined, expected);
    }
}

TEST_F(SegmentCommands, SearchUsesLikeWildcardsAndAsciiCaseFolding) {
    add_recording("A", "2025-01-01T00:00:00+00:00");
    add_recording("B", "2025-02-01T00:00:00+00:00");
    add_segment("A", "1", "kickoff at 12:00", 10);
    add_segment("A", "2", "abc", 5);
    add_segment("A", "3", "été", 20);
    add_segment("B", "1", "Budget 2012", 0);
    add_segment("B", "2", "axc", 3);
    add_segment("B", "3", "ÉTÉ", 1);

    struct Case {
        const char* query;
        std::vector<std::string> hits;
    };
    // A query matches anywhere in the text, and its own % and _ act as wildcards, so "12%" finds
    // both "12:00" and "2012", and "a_c" finds "abc" and "axc". Case is ignored for ASCII letters
    // only: "KICK" finds "kickoff", but "É" and "é" do not find each other.
    const Case cases[] = {
        {"", {"B::1", "B::3", "B::2", "A::2", "A::1", "A::3"}},  // newest recording first, then start
        {"12%", {"B::1", "A::1"}},
        {"a_c", {"B::2", "A::2"}},
        {"KICK", {"A::1"}},
        {"É", {"B::3"}},
        {"é", {"A::3"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(ok_json("api_search_transcripts", {{"query", c.query}})["results"]), c.hits);
    }
    EXPECT_EQ(ok("api_search_transcripts", {{"query", "KICK"}}),
              R"({"results":[{"id":"A::1","recording_id":"A","title":"T A","text":"kickoff at 12:00","start_ms":10}]})");
}

TEST_F(SegmentCommands, EditReplacesOnlyTheText) {
    add_recording("A", "2025-01-01T00:00:00+00:00");
    add_segment("A", "1", "helo", 10);
    // Repeating "hello" changes nothing and still succeeds, and an empty text is a valid edit, not
    // a deletion.
    for (const char* text : {"hello", "hello", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ok("api_update_segment_text", {{"segmentId", "A::1"}, {"text", text}}), R"({"status":"success"})");
    }
    EXPECT_EQ(fx.count("SELECT count(*) FROM transcript_segments WHERE text = '' AND start_ms = 10"), 1);
    // Editing a segment does not move its recording's updated_at.
    EXPECT_EQ(fx.count("SELECT count(*) FROM recordings WHERE updated_at = '2025-01-01T00:00:00+00:00'"), 1);
    // The segment's own id without the recording prefix is not enough to find it.
    EXPECT_EQ(err("api_update_segment_text", {{"segmentId", "1"}, {"text", "x"}}), "Segment not found: 1");
}

// The ranges scanned side by side give exactly the one-scan answer, also when only one
// connection is free.
TEST_F(SegmentCommands, ParallelSearchEqualsOneScan) {
    // A fixed seed repeats the same data from run to run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // (r * 3) % 7 gives the months 1, 4, 7, 3, 6, 2, 5: all different, and not in the order of
    // insertion, so sorting by recording date has real work to do.
    for (int r = 0; r < 7; ++r) add_recording(fmt::format("R{}", r), fmt::format("2025-0{}-01T00:00:00+00:00", 1 + (r * 3) % 7));
    std::string values;
    for (int i = 0; i < 3000; ++i) {
        int r = static_cast<int>(rng() % 7);
        values += fmt::format("{}('R{}::{}', 'R{}', 'w{} x{}', {}, '2025-01-01T00:00:00+00:00')", i ? "," : "", r, i, r,
                              rng() % 1000, rng() % 50, i);  // distinct starts: a full order
    }
    fx.exec("INSERT INTO transcript_segments (id, recording_id, text, start_ms, created_at) VALUES " + values);

    // Patterns are handed over whole, with their own percent signs. "%w_7 %" needs exactly one
    // character between w and 7, as in "w37 x5"; "%x49" is tied to the end of the text, and "%"
    // takes all 3000 rows.
    for (const char* pattern : {"%1%", "%w_7 %", "%x49", "%"}) {
        SCOPED_TRACE(pattern);
        auto one = search_segments_like(pool(), pattern, 1);
        auto four = search_segments_like(pool(), pattern, 4);
        ASSERT_TRUE(one.has_value() && four.has_value());
        ASSERT_EQ(one->size(), four->size());
        for (std::size_t i = 0; i < one->size(); ++i) ASSERT_EQ((*one)[i].id, (*four)[i].id) << i;
        // Counting by plain SQL guards against both searches missing the same rows.
        EXPECT_EQ(static_cast<std::int64_t>(one->size()),
                  fx.count(fmt::format("SELECT count(*) FROM transcript_segments WHERE text LIKE '{}'", pattern)));
    }

    auto expected = search_segments_like(pool(), "%x49", 1);
    std::vector<database::PooledConnection> held;
    // The vector keeps four connections in use until the test ends. The search below again asks
    // for four ranges and has to complete with what is left in the pool.
    for (int i = 0; i < 4; ++i) held.push_back(std::move(*pool().acquire()));
    auto lone = search_segments_like(pool(), "%x49", 4);
    ASSERT_TRUE(lone.has_value()) << lone.error().message;
    EXPECT_EQ(lone->size(), expected->size());
}

}  // namespace
}  // namespace ql::history
