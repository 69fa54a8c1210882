#pragma once
// The JSON forms in which recordings reach the history pages.

#include <nlohmann/json.hpp>

#include "database/repositories/recording.h"

namespace ql::history {

// The eleven columns in table order; absent values as null.
nlohmann::ordered_json recording_view_json(const database::Recording& r);
// The eleven columns, then `segments` in the given order.
nlohmann::ordered_json recording_detail_json(const database::RecordingWithSegments& r);

}  // namespace ql::history
