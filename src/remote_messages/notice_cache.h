#pragma once
// The notice documents kept per language in $XDG_CONFIG_HOME/quorumlane, so the welcome
// dialog has them when the service cannot be reached. Blocking file I/O; never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote_messages/notice_records.h"

namespace ql::remote_messages {

// `lang` without Unicode white space at either end, when it is not empty and holds only
// ASCII letters, digits and "-"; none otherwise. It then needs no escaping anywhere.
std::optional<std::string> query_lang(const std::optional<std::string>& lang);

// The address with "?lang=<code>" when there is a code.
std::string append_lang_query(std::string address, const std::optional<std::string>& code);

// notice_documents.<code>.json, or notice_documents.json without a code; none without a
// per-user configuration folder.
std::optional<std::filesystem::path> notice_cache_path(const std::optional<std::string>& code);

// The first candidate file (the code's, then the plain one) with an `items` array decides;
// elements that do not read are skipped. Empty when none decides.
std::vector<NoticeDocument> load_cached_notice_documents(const std::optional<std::string>& code);

// Replaces the code's file atomically, one writer per file; failures are ignored.
void save_notice_documents_cache(const std::optional<std::string>& code, const std::vector<NoticeDocument>& docs);

}  // namespace ql::remote_messages
