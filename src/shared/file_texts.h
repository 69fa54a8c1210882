#pragma once
// Texts the program writes into the user's files and records (export labels, a merge's title,
// a summary's file name), in the interface language of the page that asks.

#include <cstddef>
#include <string>
#include <string_view>

namespace ql::shared {

struct FileTexts {
    const char* created;        // Markdown export: the recording's time
    const char* duration;       // Markdown export: its length
    const char* unknown;        // a length not known
    const char* colon;          // between a label or a speaker and its text
    const char* summary_suffix; // appended to the title in a summary export's file name
};

// `lang` is "en", "zh", "zh-Hant", "ko" or "ja"; any other code, or none, gives the program's
// own (Simplified Chinese) texts, as its files were always written.
const FileTexts& file_texts(std::string_view lang);

// The title of a merge the user gave no title: the first recording's title and the count.
std::string merged_title(std::string_view lang, std::string_view first_title, std::size_t count);

}  // namespace ql::shared
