/*
 * Holds the SQL scripts that build the schema and pairs each with a version, a description and a
 * SHA-384 checksum computed at program start. run_migrator takes this list, runs the scripts a
 * database lacks and compares the checksums of those it has. A script already applied somewhere
 * must therefore stay unchanged to the byte, and a schema change needs a new entry with a higher
 * version at the end.
 */
#include "database/migrations.h"

#include <openssl/evp.h>

#include <memory>

#include "common/log.h"

namespace ql::database {

namespace {

// The checksum covers the whole literal, including the SQL comment line, so even rewording that
// comment makes run_migrator answer Modified for a database that has this version.
constexpr std::string_view MVP_INITIAL_SCHEMA = R"sql(-- Three core tables: recordings, their transcript segments, and key/value settings.
CREATE TABLE IF NOT EXISTS recordings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    duration_ms INTEGER DEFAULT 0,
    audio_path TEXT,
    folder_path TEXT,
    source TEXT NOT NULL DEFAULT 'realtime',
    asr_engine TEXT,
    language TEXT,
    status TEXT NOT NULL DEFAULT 'completed'
);

CREATE TABLE IF NOT EXISTS transcript_segments (
    id TEXT PRIMARY KEY,
    recording_id TEXT NOT NULL,
    text TEXT NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER,
    speaker TEXT,
    source TEXT NOT NULL DEFAULT 'realtime',
    created_at TEXT NOT NULL,
    FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_recordings_created_at ON recordings(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_transcript_segments_recording_id ON transcript_segments(recording_id);
CREATE INDEX IF NOT EXISTS idx_transcript_segments_start_ms ON transcript_segments(start_ms);
)sql";

// SQLite accepts a NOT NULL column on a filled table only with a non-null default, which existing
// rows then show. ADD COLUMN has no IF NOT EXISTS, so a second run would fail; the bookkeeping row
// prevents one.
constexpr std::string_view SEGMENT_TRANSLATION = R"sql(-- Realtime translation stored next to the recognised text; '' means none.
ALTER TABLE transcript_segments ADD COLUMN translation TEXT NOT NULL DEFAULT '';
)sql";

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

}  // namespace

// A failed digest step, or a length other than 48 bytes, trips the assertion; there is no error
// return.
Checksum sha384(std::string_view bytes) {
    Checksum out{};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned int len = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha384(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
              EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 && len == out.size();
    QL_ASSERT(ok);
    return out;
}

static const std::vector<EmbeddedMigration> ALL_MIGRATIONS = {
    {20260717000000, "mvp initial schema", MVP_INITIAL_SCHEMA, sha384(MVP_INITIAL_SCHEMA)},
    {20260924000001, "segment translation", SEGMENT_TRANSLATION, sha384(SEGMENT_TRANSLATION)},
};

// Views the vector above, so it must stay below it: initialization within one source file follows
// definition order.
const std::span<const EmbeddedMigration> EMBEDDED_MIGRATIONS{ALL_MIGRATIONS};

}  // namespace ql::database
