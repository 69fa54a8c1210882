#pragma once
// The settings commands of translation. The setters change the in-memory value first, so
// it takes effect at once even when the save then fails. They block on the database.

#include <string>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::translation {

Result<void> set_translation_engine(const std::string& engine, const database::ConnectionPool& pool);
Result<void> set_translation_target_lang(const std::string& lang, const database::ConnectionPool& pool);
Result<void> set_translation_home_lang(const std::string& lang, const database::ConnectionPool& pool);

}  // namespace ql::translation
