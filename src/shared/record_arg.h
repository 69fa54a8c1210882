#pragma once
// Decoding of a record argument. The record's owner specialises it next to the record:
//   template <> struct RecordArg<SubtitleSegmentInput> {
//       static constexpr std::string_view name = "SubtitleSegmentInput";  // as in the table
//       static Result<SubtitleSegmentInput> decode(const nlohmann::json& value);
//   };
// decode's error message is the reason, given after the argument's key and command.

namespace ql::dispatch {

template <class T>
struct RecordArg;

}  // namespace ql::dispatch
