/*
 * Turns a named column of a statement's current row into a typed value or an error. Each reader
 * resolves the name through index, then looks at the type of the value in this row, because SQLite
 * types values rather than columns. The optional readers take out NULL first and leave everything
 * else to the strict ones. The decoder holds only a reference, so the statement must outlive it
 * and be standing on a row.
 */
#include "database/repositories/row_decoder.h"

#include "database/sqlite/database_error.h"

namespace ql::database {

static const char* type_name(ColumnType t) {
    switch (t) {
        case ColumnType::Integer: return "INTEGER";
        case ColumnType::Real: return "REAL";
        case ColumnType::Text: return "TEXT";
        case ColumnType::Blob: return "BLOB";
        case ColumnType::Null: return "NULL";
    }
    return "?";
}

Result<int> RowDecoder::index(std::string_view column) const {
    auto i = stmt_.column_index(column);
    if (!i) return Error{ErrorKind::InvalidInput, "no column found for name: " + std::string(column)};
    return *i;
}

Result<std::string> RowDecoder::text(std::string_view column) const {
    auto i = index(column);
    if (!i) return i.error();
    auto t = stmt_.column_type(*i);
    // SQLite's own accessors convert between types, so without this check a number would pass as
    // text.
    if (t != ColumnType::Text) return decode_error(column, std::string("expected TEXT, found ") + type_name(t));
    return stmt_.text(*i);
}

Result<std::optional<std::string>> RowDecoder::optional_text(std::string_view column) const {
    auto i = index(column);
    if (!i) return i.error();
    // Only NULL becomes an empty optional; a value of another wrong type still fails in text().
    if (stmt_.is_null(*i)) return std::optional<std::string>{};
    auto v = text(column);
    if (!v) return v.error();
    return std::optional<std::string>(std::move(*v));
}

Result<std::int64_t> RowDecoder::int64(std::string_view column) const {
    auto i = index(column);
    if (!i) return i.error();
    auto t = stmt_.column_type(*i);
    if (t != ColumnType::Integer)
        return decode_error(column, std::string("expected INTEGER, found ") + type_name(t));
    return stmt_.int64(*i);
}

Result<std::optional<std::int64_t>> RowDecoder::optional_int64(std::string_view column) const {
    auto i = index(column);
    if (!i) return i.error();
    if (stmt_.is_null(*i)) return std::optional<std::int64_t>{};
    auto v = int64(column);
    if (!v) return v.error();
    return std::optional<std::int64_t>(*v);
}

Result<DateTimeUtc> RowDecoder::date_time(std::string_view column) const {
    auto i = index(column);
    if (!i) return i.error();
    // The stored type picks the reading: integer 0 and real 2440587.5 both mean 1970-01-01 00:00
    // UTC.
    switch (stmt_.column_type(*i)) {
        case ColumnType::Text:
            if (auto t = parse_date_time_utc(stmt_.text(*i))) return *t;
            return decode_error(column, "not a date-time: '" + stmt_.text(*i) + "'");
        case ColumnType::Integer:
            return from_unix_seconds(stmt_.int64(*i));
        case ColumnType::Real:
            return from_julian_day(stmt_.real(*i));
        default:
            return decode_error(column, std::string("expected a date-time, found ") + type_name(stmt_.column_type(*i)));
    }
}

}  // namespace ql::database
