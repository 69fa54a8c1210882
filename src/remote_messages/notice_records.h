#pragma once
// The records the remote service publishes, read strictly: unknown keys are ignored, a
// missing required field refuses the record naming it, missing optional fields take their
// defaults, and null is accepted only for optional texts. Written back in full, in field
// order, defaults included.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::remote_messages {

struct WelcomeMessage {
    std::string title;
    std::string body;
    std::string updated_at{};
};

struct NoticeDocument {
    std::int64_t version = 0;
    std::string title;
    std::string body;
    std::vector<std::string> images{};
    std::string updated_at{};
};

struct RemoteMessage {
    std::string id;
    std::string type;
    std::optional<std::string> channel{};
    std::string title;
    std::string body;
    std::optional<std::string> image{};
    std::string severity;
    bool dismissible = false;
    std::string created_at{};
};

struct RemoteLatestVersion {
    std::string version;
    std::string release_notes;
    std::string download_url;
    std::string published_at;
};

struct ImportantNotice {
    std::string text;
    std::string updated_at{};
    std::optional<std::string> lang{};
};

// The error message is the reader's reason, e.g. "missing field `body`".
Result<WelcomeMessage> read_welcome_message(const nlohmann::json& v);
Result<NoticeDocument> read_notice_document(const nlohmann::json& v);
Result<RemoteMessage> read_remote_message(const nlohmann::json& v);
Result<RemoteLatestVersion> read_remote_latest_version(const nlohmann::json& v);
Result<ImportantNotice> read_important_notice(const nlohmann::json& v);

nlohmann::ordered_json to_json(const WelcomeMessage& m);
nlohmann::ordered_json to_json(const NoticeDocument& d);
nlohmann::ordered_json to_json(const RemoteMessage& m);
nlohmann::ordered_json to_json(const RemoteLatestVersion& v);
nlohmann::ordered_json to_json(const ImportantNotice& n);

// Every element when `items` is an array of records that all read; none otherwise (the
// reply is all or nothing).
std::optional<std::vector<NoticeDocument>> read_notice_items(const nlohmann::json& reply);
std::optional<std::vector<RemoteMessage>> read_message_items(const nlohmann::json& reply);

template <class T>
nlohmann::ordered_json items_json(const std::vector<T>& items) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(to_json(item));
    return list;
}

}  // namespace ql::remote_messages
