#pragma once
// Reads the columns of a result row by name, with the decoding error that names the column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "database/date_time_utc.h"
#include "database/sqlite/statement.h"

namespace ql::database {

class RowDecoder {
public:
    explicit RowDecoder(const Statement& stmt) : stmt_(stmt) {}

    Result<std::string> text(std::string_view column) const;
    Result<std::optional<std::string>> optional_text(std::string_view column) const;
    Result<std::int64_t> int64(std::string_view column) const;
    Result<std::optional<std::int64_t>> optional_int64(std::string_view column) const;
    Result<DateTimeUtc> date_time(std::string_view column) const;

private:
    Result<int> index(std::string_view column) const;
    const Statement& stmt_;
};

// A statement's outcome without its count of changed rows.
inline Result<void> ok_or(Result<std::int64_t> r) {
    if (!r) return r.error();
    return {};
}

// Collects the first error of a chain of reads: `Decode d; auto x = d(row.text("x"));`.
class Decode {
public:
    template <class T>
    T operator()(Result<T> r) {
        if (!r) {
            if (!error_) error_ = std::move(r).error();
            return T{};
        }
        return std::move(r).value();
    }
    const std::optional<Error>& error() const { return error_; }

private:
    std::optional<Error> error_;
};

}  // namespace ql::database
