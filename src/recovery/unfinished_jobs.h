#pragma once
// What an import or a merge left when the program ended in the middle of it: a meeting folder
// still carrying the job's mark (a partial copy or join inside) with no history row.

#include <filesystem>
#include <vector>

namespace ql::database { class ConnectionPool; }

namespace ql::recovery {

// Removes the real folders directly inside the recordings folder that carry the mark and
// that no history row names. A marked folder that has a row (the job ended between writing
// the row and clearing the mark) keeps its files and loses the mark. Skipped as a whole while
// an import or a merge is running, since a running job's folder is marked too. Blocking;
// returns the folders removed.
std::vector<std::filesystem::path> remove_unfinished_job_folders(const std::filesystem::path& recordings,
                                                                 const database::ConnectionPool& pool);

}  // namespace ql::recovery
