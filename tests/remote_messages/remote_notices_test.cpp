/*
 * Drives the notice, welcome and announcement fetches against a loopback server and checks what
 * they return, which requests they send and what they leave in the cache. Each test scripts
 * replies by method and path, calls a fetch function, then compares JSON, request log and cache
 * file. The endpoint is shared state outside the fixture, so it is set before each test and
 * cleared afterwards. Records and cache files are also compared as exact text, which makes key
 * order part of what is checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "remote_messages/notice_cache.h"
#include "remote_messages/remote_notices.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"

namespace ql::remote_messages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Time limit handed to most fetches, so that a server that stays silent costs 1.5 s rather than
// the longer default bound.
constexpr auto SHORT = 1500ms;

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A private HOME whose remote address is the loopback server.
struct Notices : ::testing::Test {
    test::TempHome home;
    test::HttpTestServer server;

    // The address ends in a slash while replies are scripted under paths such as /v1/welcome, so
    // the fetch code has to join the two without doubling the slash.
    void SetUp() override { shared::set_remote_endpoint(server.url() + "/"); }
    // Runs before the server member is destroyed, so no later test inherits the address of a
    // stopped server.
    void TearDown() override { shared::set_remote_endpoint(""); }

    fs::path cache(const std::string& name) const { return home.config_home() / "quorumlane" / name; }
    // The folder is created first because opening an ofstream does not create directories, and a
    // failed open would go unnoticed here. Each call replaces the file's earlier contents.
    void write_cache(const std::string& name, const std::string& text) const {
        fs::create_directories(cache(name).parent_path());
        std::ofstream(cache(name), std::ios::binary) << text;
    }
};

// DOC_1 has no images key and so also exercises the default, while DOC_2 carries every key.
const char* const DOC_1 = R"({"version":1,"title":"t1","body":"b1","updated_at":"u1"})";
const char* const DOC_2 = R"({"version":2,"title":"t2","body":"b2","images":["i"],"updated_at":"u2"})";

// Builds the answer expected for the given items: five keys in this order, a missing images
// becoming [] and any other missing key an empty string. DOC_1 thus gains "images":[] between body
// and updated_at. ordered_json keeps insertion order, so changing the key list here changes the
// text the cache file is compared with.
json docs(std::initializer_list<const char*> items) {
    auto list = json::array();
    for (const char* i : items) {
        auto d = json::parse(i);
        json full;
        for (const char* key : {"version", "title", "body", "images", "updated_at"})
            full[key] = d.contains(key) ? d[key] : (std::string(key) == "images" ? json::array() : json(""));
        list.push_back(full);
    }
    json out;
    out["items"] = list;
    return out;
}

json empty_items() { return json::parse(R"({"items":[]})"); }

TEST_F(Notices, LanguageCodeChoosesTheQueryAndTheCacheFile) {
    struct Case {
        std::optional<std::string> lang;
        std::string query;
        std::string file;
    };
    // Surrounding spaces are trimmed before the code is used. The underscore in zh_CN makes it
    // unusable, and it then behaves like an empty or absent code: no query and the general cache
    // file.
    const Case cases[] = {
        {" zh-Hant ", "lang=zh-Hant", "notice_documents.zh-Hant.json"},
        {"zh_CN", "", "notice_documents.json"},
        {"", "", "notice_documents.json"},
        {std::nullopt, "", "notice_documents.json"},
    };
    server.reply("GET", "/v1/notice-document", {.body = std::string("{\"items\":[") + DOC_1 + "]}"});
    server.reply("GET", "/v1/welcome", {.body = R"({"title":"hi","body":"b"})"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang.value_or("(none)"));
        // Three cases share notice_documents.json, so without this a file left by an earlier case
        // could satisfy the checks below.
        fs::remove_all(home.config_home() / "quorumlane");
        // The request log grows across cases. This index marks where the current case begins: the
        // document fetch lands at before, the welcome fetch at before + 1.
        const auto before = server.requests().size();
        EXPECT_EQ(*fetch_notice_documents(c.lang, SHORT), docs({DOC_1}));
        ASSERT_TRUE(fetch_welcome(c.lang, SHORT).has_value());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].query, c.query);
        EXPECT_EQ(requests[before + 1].query, c.query);
        EXPECT_EQ(json::parse(read_text(cache(c.file))), docs({DOC_1}));
        // Pins the layout as well as the content: two-space indentation and the key order that
        // docs uses.
        EXPECT_EQ(read_text(cache(c.file)), docs({DOC_1}).dump(2));
    }
    // Plain GETs: no credential, no custom header.
    for (const auto& r : server.requests()) EXPECT_FALSE(r.header("Authorization").has_value());
}

TEST_F(Notices, WelcomeAndImportantNoticeAnswersAndErrors) {
    struct Case {
        const char* name;
        const char* path;
        test::Reply reply;
        std::string result;  // the record as JSON, or the error text
    };
    // An absent updated_at is filled with an empty string, but an explicit null is refused; a null
    // lang, by contrast, is kept as null.
    const Case cases[] = {
        {"extra key dropped", "/v1/welcome", {.body = R"({"title":"t","extra":1,"body":"b"})"},
         R"({"title":"t","body":"b","updated_at":""})"},
        {"missing body", "/v1/welcome", {.body = R"({"title":"t"})"}, "解析失败: missing field `body`"},
        {"null updated_at", "/v1/welcome", {.body = R"({"title":"t","body":"b","updated_at":null})"},
         "解析失败: invalid type: null, expected a string"},
        {"not JSON", "/v1/welcome", {.body = "<html>", .content_type = "text/html"}, "解析失败: "},
        {"503", "/v1/important-notice", {.status = 503, .body = "{}"}, "网关返回 503 Service Unavailable"},
        {"notice", "/v1/important-notice", {.body = R"({"text":" ","lang":null})"},
         R"({"text":" ","updated_at":"","lang":null})"},
        {"notice with lang", "/v1/important-notice", {.body = R"({"text":"x","updated_at":"u","lang":"ko"})"},
         R"({"text":"x","updated_at":"u","lang":"ko"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("GET", c.path, c.reply);
        auto got = std::string(c.path) == "/v1/welcome" ? fetch_welcome("en", SHORT) : fetch_important_notice("en", SHORT);
        // A leading brace marks an expected record, compared in full. Anything else is the
        // beginning of an error message, since details such as the parser's own text may follow
        // it.
        if (c.result.starts_with("{")) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(got->dump(), c.result);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_TRUE(got.error().message.starts_with(c.result)) << got.error().message;
        }
    }
}

TEST_F(Notices, SilentOrMissingServiceFailsTheRequest) {
    // The delay exceeds both the 5-second bound and the 7.5 s ceiling below, so a fetch that
    // waited for the reply would fail the timing check.
    server.reply("GET", "/v1/welcome", {.body = R"({"title":"t","body":"b"})", .delay = 8s});
    const auto start = std::chrono::steady_clock::now();
    auto silent = fetch_welcome(std::nullopt);  // the real 5-second bound
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(silent.has_value());
    EXPECT_TRUE(silent.error().message.starts_with("请求失败: ")) << silent.error().message;
    // The lower limit shows that the request really waited, and did not fail at once for another
    // reason.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 7500ms);

    shared::set_remote_endpoint("");
    EXPECT_EQ(fetch_welcome("en").error().message, "远程服务未配置");
    EXPECT_EQ(fetch_important_notice("en").error().message, "远程服务未配置");
    EXPECT_EQ(fetch_remote_messages("en").error().message, "远程服务未配置");
    write_cache("notice_documents.json", std::string("{\"items\":[") + DOC_2 + "]}");
    // Unlike the three fetches above, this one still succeeds without an endpoint, answering from
    // the cache. No file exists for en, so the general one is used.
    EXPECT_EQ(*fetch_notice_documents("en"), docs({DOC_2}));
}

TEST_F(Notices, ServiceDownAnswersTheCacheByLanguage) {
    server.reply("GET", "/v1/notice-document", {.status = 500, .body = "{}"});
    // With neither cache file present the answer is an empty list, not an error.
    EXPECT_EQ(*fetch_notice_documents("ko", SHORT), empty_items());
    write_cache("notice_documents.json", std::string("{\"items\":[") + DOC_1 + "]}");
    EXPECT_EQ(*fetch_notice_documents("ko", SHORT), docs({DOC_1}));
    // A malformed element is skipped; the language file decides once it has an items array.
    write_cache("notice_documents.ko.json",
                std::string("{\"items\":[") + DOC_2 + R"(,{"version":1.5,"title":"x","body":"y"}]})");
    EXPECT_EQ(*fetch_notice_documents("ko", SHORT), docs({DOC_2}));
    // Here items is an object, so the language file no longer decides and the general file answers
    // again.
    write_cache("notice_documents.ko.json", R"({"items":{}})");
    EXPECT_EQ(*fetch_notice_documents("ko", SHORT), docs({DOC_1}));
    // Falling back only reads: the unusable language file is neither repaired nor removed.
    EXPECT_EQ(read_text(cache("notice_documents.ko.json")), R"({"items":{}})");
}

TEST_F(Notices, OnlyAWellFormedNewListReplacesTheCache) {
    // Compact text, whereas the fetch writes with dump(2), so even a rewrite holding the same
    // documents would change the bytes and be noticed.
    const std::string cached = std::string("{\"items\":[") + DOC_1 + "," + DOC_2 + "]}";
    struct Case {
        const char* name;
        test::Reply reply;
        json answer;
        bool rewritten;
    };
    // Revisions are matched without regard to order or title: the first case returns versions 2
    // and 1 with known updated_at values, so the cached titles stay. One malformed element rejects
    // a whole reply, although the same element in a cache file is merely skipped. The oversized
    // reply is otherwise a valid empty list, so only its length keeps it from clearing the cache.
    const Case cases[] = {
        {"same revisions, new titles",
         {.body = R"({"items":[{"version":2,"title":"N2","body":"x","updated_at":"u2"},)"
                  R"({"version":1,"title":"N1","body":"x","updated_at":"u1"}]})"},
         docs({DOC_1, DOC_2}), false},
        {"HTML page", {.body = "<html>login</html>", .content_type = "text/html"}, docs({DOC_1, DOC_2}), false},
        {"items not an array", {.body = R"({"items":{}})"}, docs({DOC_1, DOC_2}), false},
        {"an element without version", {.body = R"({"items":[{"title":"t","body":"b"}]})"}, docs({DOC_1, DOC_2}), false},
        {"a fractional version", {.body = R"({"items":[{"version":1.5,"title":"t","body":"b"}]})"}, docs({DOC_1, DOC_2}),
         false},
        {"over 1 MiB", {.body = R"({"items":[],"pad":")" + std::string(MAX_NOTICE_BODY_BYTES, 'x') + "\"}"},
         docs({DOC_1, DOC_2}), false},
        {"a new revision", {.body = std::string("{\"items\":[") + DOC_2 + "]}"}, docs({DOC_2}), true},
        {"an empty list", {.body = R"({"items":[]})"}, empty_items(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_cache("notice_documents.json", cached);
        server.reply("GET", "/v1/notice-document", c.reply);
        EXPECT_EQ(*fetch_notice_documents(std::nullopt, SHORT), c.answer);
        const auto file = read_text(cache("notice_documents.json"));
        if (c.rewritten) EXPECT_EQ(file, c.answer.dump(2));
        else EXPECT_EQ(file, cached);
    }
}

TEST_F(Notices, AnnouncementsAndLatestVersionFailApart) {
    const std::string latest = R"({"version":"0.3.0","release_notes":"n","download_url":"d","published_at":"p"})";
    const std::string full_message =
        R"({"id":"a","type":"info","channel":null,"title":"t","body":"b","image":null,"severity":"low","dismissible":false,"created_at":""})";
    struct Case {
        const char* name;
        test::Reply announcements;
        test::Reply latest;
        std::string answer;
    };
    // Whitespace after the latest-version object is accepted, other trailing text is not. An
    // announcement without its required keys empties the whole list, and an incomplete version
    // record becomes null.
    const Case cases[] = {
        {"defaults filled", {.body = R"({"items":[{"id":"a","type":"info","title":"t","body":"b","severity":"low"}]})"},
         {.body = latest + " \n"}, "{\"announcements\":[" + full_message + "],\"latestVersion\":" + latest + "}"},
        {"announcements fail", {.status = 502}, {.body = latest}, "{\"announcements\":[],\"latestVersion\":" + latest + "}"},
        {"one bad element empties the list",
         {.body = R"({"items":[{"id":"a","type":"info","title":"t","body":"b","severity":"low"},{"id":"b"}]})"},
         {.body = latest + " trailing"}, R"({"announcements":[],"latestVersion":null})"},
        {"latest incomplete", {.body = R"({"items":[]})"}, {.body = R"({"version":"1"})"},
         R"({"announcements":[],"latestVersion":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("GET", "/v1/announcements", c.announcements);
        server.reply("GET", "/v1/latest-version", c.latest);
        const auto before = server.requests().size();
        auto got = fetch_remote_messages(" ja", SHORT);
        // The call succeeds even when both halves fail; failure shows only as an empty list or a
        // null version.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->dump(), c.answer);
        const auto requests = server.requests();
        // Both requests go out in this order, even when the announcements reply is a 502.
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].path, "/v1/announcements");
        EXPECT_EQ(requests[before + 1].path, "/v1/latest-version");
        EXPECT_EQ(requests[before + 1].query, "lang=ja");
    }
}

}  // namespace
}  // namespace ql::remote_messages
