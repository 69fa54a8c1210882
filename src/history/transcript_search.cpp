/*
 * Runs one LIKE search as several rowid-range scans and joins the results into a single ordered
 * list. The calling thread takes connections from the pool, reads the lowest and highest rowid,
 * and gives each scan its own connection and its own range. It scans the first range itself while
 * worker threads take the others. Once they have all finished, an error from any range fails the
 * whole search; otherwise the sorted parts are merged.
 */
#include "history/transcript_search.h"
#include "platform_base/threads/signal_stack.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace ql::history {

namespace {

using database::RangedSearchHit;
using database::TranscriptSegmentRepository;
using Hits = std::vector<RangedSearchHit>;

// The order of the one-statement search: created_at (as stored) descending, then start.
bool before(const RangedSearchHit& a, const RangedSearchHit& b) {
    // The stored texts are compared as they are, without parsing them as dates.
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.hit.start_ms < b.hit.start_ms;
}

// Moves the hits out of parts. Parts must come in ascending range order, since on equal keys the
// merge puts the earlier part first.
Hits merge_ranges(std::vector<Hits>& parts) {
    Hits out;
    std::size_t total = 0;
    for (auto& p : parts) total += p.size();
    out.reserve(total);
    for (auto& p : parts) {
        auto mid = out.size();
        std::move(p.begin(), p.end(), std::back_inserter(out));
        // Each part is already sorted; stable merging keeps equal keys in rowid order.
        std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(mid), out.end(), before);
    }
    return out;
}

}  // namespace

Result<std::vector<database::TranscriptSearchHit>> search_segments_like(const database::ConnectionPool& pool,
                                                                        std::string_view pattern,
                                                                        std::size_t max_connections) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp raises that to 1.
    if (max_connections == 0)
        max_connections = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, SEARCH_MAX_CONNECTIONS);
    auto first = pool.acquire();
    if (!first) return first.error();
    std::vector<database::PooledConnection> conns;
    conns.push_back(std::move(*first));
    // Only connections free at this moment: a search never waits on other commands' work.
    while (conns.size() < max_connections) {
        auto more = pool.try_acquire();
        if (!more || !*more) break;
        conns.push_back(std::move(**more));
    }

    auto bounds = TranscriptSegmentRepository::rowid_bounds(*conns.front());
    if (!bounds) return bounds.error();
    std::vector<database::TranscriptSearchHit> out;
    // No bounds means there is nothing to scan, so the answer is an empty list and not an error.
    if (!*bounds) return out;
    auto [lo, hi] = **bounds;
    // Never more ranges than rowids.
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(conns.size(), static_cast<std::uint64_t>(hi - lo) + 1));

    // Each scan writes only to its own slot of these vectors, which are not resized while threads
    // run, so no lock is needed.
    std::vector<Hits> parts(n);
    std::vector<std::optional<Error>> errors(n);
    auto scan = [&](std::size_t k) {
        // Ranges split the rowid span evenly; the last one ends at `hi`.
        __int128 span = static_cast<__int128>(hi) - lo + 1;
        // With lo 1, hi 10 and n 3 the ranges are 1 to 3, 4 to 6 and 7 to 10, with no gap or
        // overlap. The 128-bit span keeps the multiplication from overflowing for distant rowids.
        auto from = static_cast<std::int64_t>(lo + span * k / n);
        auto to = static_cast<std::int64_t>(lo + span * (k + 1) / n - 1);
        auto r = TranscriptSegmentRepository::search_like_in_rowid_range(*conns[k], pattern, from, to);
        if (r) parts[k] = std::move(*r);
        else errors[k] = std::move(r).error();
    };
    {
        // The jthread destructors join at the end of this block, so parts and errors are complete
        // before they are read below.
        std::vector<std::jthread> workers;
        for (std::size_t k = 1; k < n; ++k)
            workers.emplace_back([&scan, k] {
                platform_base::threads::ensure_signal_stack();
                scan(k);
            });
        scan(0);
    }
    // When several ranges fail, the error of the lowest one is returned.
    for (auto& e : errors)
        if (e) return std::move(*e);

    auto merged = merge_ranges(parts);
    out.reserve(merged.size());
    for (auto& h : merged) out.push_back(std::move(h.hit));
    return out;
}

}  // namespace ql::history
