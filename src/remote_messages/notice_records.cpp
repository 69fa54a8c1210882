/*
 * Turns parsed JSON into typed records and back. Each reader opens the value with its list of
 * field names, then fetches the fields by position and stops at the first one that fails. The
 * to_json overloads write the same names, which lets a saved notice document be read again by
 * read_notice_document. The list readers at the end apply one record reader to each element of an
 * items array.
 */
#include "remote_messages/notice_records.h"

#include <fmt/format.h>

#include "shared/strict_json.h"

namespace ql::remote_messages {
namespace {

using json = nlohmann::json;
using shared::RecordFields;

// A text with a default: missing takes it, anything but a string (null included) refuses.
Result<std::string> text_or_default(const RecordFields& f, std::size_t index) {
    if (!f.get(index)) return std::string();
    return f.string(index);
}

// A missing list is an empty one, but a single element that is not a string refuses the whole
// field instead of being skipped.
Result<std::vector<std::string>> texts_or_default(const RecordFields& f, std::size_t index) {
    const json* v = f.get(index);
    std::vector<std::string> out;
    if (!v) return out;
    if (!v->is_array()) return Error{ErrorKind::InvalidInput, shared::invalid_type(*v, "a sequence")};
    for (const auto& e : *v) {
        if (!e.is_string()) return Error{ErrorKind::InvalidInput, shared::invalid_type(e, "a string")};
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<bool> bool_or_default(const RecordFields& f, std::size_t index) {
    // Only a missing key means false; a value that is present has to satisfy the boolean reader.
    if (!f.get(index)) return false;
    return f.boolean(index);
}

Result<std::int64_t> required_i64(const RecordFields& f, std::size_t index) {
    const json* v = f.get(index);
    // The message takes the name from the field list, so a notice document without its number
    // fails with "missing field `version`".
    if (!v) return Error{ErrorKind::InvalidInput, fmt::format("missing field `{}`", f.name(index))};
    return shared::read_i64(*v);
}

// Unwraps one field or returns its error from the reader function.
#define QL_FIELD(target, expr)                          \
    do {                                                \
        auto got_ = (expr);                             \
        if (!got_) return std::move(got_).error();      \
        target = std::move(*got_);                      \
    } while (0)

// No text is written as null and the key stays, so a consumer finds the same keys in each record
// of a kind.
json optional_text(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

}  // namespace

// The numbers passed to the field readers are positions in the name list given to open: 0 is
// title, 2 is updated_at. Inserting or reordering names means renumbering the calls below, here
// and in the other readers. QL_FIELD returns from the function on a failure, so a half-filled
// record never gets out.
Result<WelcomeMessage> read_welcome_message(const json& v) {
    auto f = RecordFields::open(v, "WelcomeMessage", {"title", "body", "updated_at"}, 2);
    if (!f) return std::move(f).error();
    WelcomeMessage m;
    QL_FIELD(m.title, f->string(0));
    QL_FIELD(m.body, f->string(1));
    QL_FIELD(m.updated_at, text_or_default(*f, 2));
    return m;
}

Result<NoticeDocument> read_notice_document(const json& v) {
    auto f = RecordFields::open(v, "NoticeDocument", {"version", "title", "body", "images", "updated_at"}, 3);
    if (!f) return std::move(f).error();
    NoticeDocument d;
    // The fields are read in order, so when both version and title are bad the error is about
    // version.
    QL_FIELD(d.version, required_i64(*f, 0));
    QL_FIELD(d.title, f->string(1));
    QL_FIELD(d.body, f->string(2));
    QL_FIELD(d.images, texts_or_default(*f, 3));
    QL_FIELD(d.updated_at, text_or_default(*f, 4));
    return d;
}

Result<RemoteMessage> read_remote_message(const json& v) {
    auto f = RecordFields::open(
        v, "RemoteMessage",
        {"id", "type", "channel", "title", "body", "image", "severity", "dismissible", "created_at"}, 7);
    if (!f) return std::move(f).error();
    RemoteMessage m;
    QL_FIELD(m.id, f->string(0));
    QL_FIELD(m.type, f->string(1));
    // Channel and image become an empty optional when there is no text, whereas created_at below
    // falls back to an empty string.
    QL_FIELD(m.channel, f->optional_string(2));
    QL_FIELD(m.title, f->string(3));
    QL_FIELD(m.body, f->string(4));
    QL_FIELD(m.image, f->optional_string(5));
    QL_FIELD(m.severity, f->string(6));
    QL_FIELD(m.dismissible, bool_or_default(*f, 7));
    QL_FIELD(m.created_at, text_or_default(*f, 8));
    return m;
}

// No field has a default here. The version is a text, unlike the integer version of a notice
// document.
Result<RemoteLatestVersion> read_remote_latest_version(const json& v) {
    auto f = RecordFields::open(v, "RemoteLatestVersion", {"version", "release_notes", "download_url", "published_at"},
                                4);
    if (!f) return std::move(f).error();
    RemoteLatestVersion r;
    QL_FIELD(r.version, f->string(0));
    QL_FIELD(r.release_notes, f->string(1));
    QL_FIELD(r.download_url, f->string(2));
    QL_FIELD(r.published_at, f->string(3));
    return r;
}

Result<ImportantNotice> read_important_notice(const json& v) {
    auto f = RecordFields::open(v, "ImportantNotice", {"text", "updated_at", "lang"}, 1);
    if (!f) return std::move(f).error();
    ImportantNotice n;
    // The text is the one field without a fallback.
    QL_FIELD(n.text, f->string(0));
    QL_FIELD(n.updated_at, text_or_default(*f, 1));
    QL_FIELD(n.lang, f->optional_string(2));
    return n;
}

#undef QL_FIELD

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json to_json(const WelcomeMessage& m) {
    nlohmann::ordered_json j;
    j["title"] = m.title;
    j["body"] = m.body;
    j["updated_at"] = m.updated_at;
    return j;
}

// This form goes both to the pages and into the cache file. A key renamed here without the same
// change in read_notice_document would make cached documents unreadable.
nlohmann::ordered_json to_json(const NoticeDocument& d) {
    nlohmann::ordered_json j;
    j["version"] = d.version;
    j["title"] = d.title;
    j["body"] = d.body;
    // An empty list is written as [], not as null.
    j["images"] = d.images;
    j["updated_at"] = d.updated_at;
    return j;
}

nlohmann::ordered_json to_json(const RemoteMessage& m) {
    nlohmann::ordered_json j;
    j["id"] = m.id;
    j["type"] = m.type;
    j["channel"] = optional_text(m.channel);
    j["title"] = m.title;
    j["body"] = m.body;
    j["image"] = optional_text(m.image);
    j["severity"] = m.severity;
    j["dismissible"] = m.dismissible;
    j["created_at"] = m.created_at;
    return j;
}

nlohmann::ordered_json to_json(const RemoteLatestVersion& v) {
    nlohmann::ordered_json j;
    j["version"] = v.version;
    j["release_notes"] = v.release_notes;
    j["download_url"] = v.download_url;
    j["published_at"] = v.published_at;
    return j;
}

nlohmann::ordered_json to_json(const ImportantNotice& n) {
    nlohmann::ordered_json j;
    j["text"] = n.text;
    j["updated_at"] = n.updated_at;
    j["lang"] = optional_text(n.lang);
    return j;
}

namespace {

// T cannot be deduced from the arguments, so callers name it. One bad element discards the list:
// of three records with the second lacking its title, the result is none, not two. The cache
// loader differs, as it skips such elements.
template <class T, class Reader>
std::optional<std::vector<T>> read_items(const json& reply, Reader read) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("items");
    if (it == reply.end() || !it->is_array()) return std::nullopt;
    std::vector<T> out;
    for (const auto& e : *it) {
        auto r = read(e);
        if (!r) return std::nullopt;
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace

// An empty items array gives an empty list, which is not the same as none; fetch_notice_documents
// relies on the difference to tell a withdrawn list from a bad reply.
std::optional<std::vector<NoticeDocument>> read_notice_items(const json& reply) {
    return read_items<NoticeDocument>(reply, read_notice_document);
}

std::optional<std::vector<RemoteMessage>> read_message_items(const json& reply) {
    return read_items<RemoteMessage>(reply, read_remote_message);
}

}  // namespace ql::remote_messages
