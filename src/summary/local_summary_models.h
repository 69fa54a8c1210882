#pragma once
// The local summary models the settings page offers, with whether each is installed.

#include <vector>

#include "common/result.h"
#include "shared/predicates.h"

namespace ql::summary {

// In the fixed order of the summary model ids; an id the catalogue lacks is left out.
Result<std::vector<shared::LocalSummaryModel>> summary_local_models();

}  // namespace ql::summary
