/*
 * Walks the fixed id list and asks the core services about each one, so the result's order comes
 * from that list and an id without an entry shortens the result instead of failing it.
 */
#include "summary/local_summary_models.h"

#include <string>
#include <string_view>

#include "dispatch/core_services.h"

namespace ql::summary {

Result<std::vector<shared::LocalSummaryModel>> summary_local_models() {
    const auto services = dispatch::core_services();
    std::vector<shared::LocalSummaryModel> out;
    for (std::string_view id : shared::LOCAL_SUMMARY_MODEL_IDS) {
        auto entry = services->find_local_model(std::string(id));
        if (!entry) continue;  // not in the catalogue
        out.push_back({std::move(entry->id), std::move(entry->display_name), entry->installed});
    }
    return out;
}

}  // namespace ql::summary
