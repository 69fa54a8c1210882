#pragma once
// A prepared SQLite statement. Move-only; finalized on destruction. Values are bound by
// 1-based index; columns are read by 0-based index or looked up by name.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct sqlite3_stmt;

namespace ql::database {

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, std::span<const unsigned char> blob);
    Result<void> bind(int index, std::nullopt_t);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }

    // Binds the values to parameters 1, 2, … in order; the first failure wins.
    template <class... Args>
    Result<void> bind_all(const Args&... args) {
        Result<void> r;
        int index = 0;
        ((r = r ? bind(++index, args) : r), ...);
        return r;
    }

    // Advances: true when a row is available, false when the statement is done.
    Result<bool> step();
    // Runs to completion; answers the number of rows changed.
    Result<std::int64_t> execute();
    // Makes the statement ready to run again; bindings are kept.
    void reset();

    int column_count() const;
    std::string_view column_name(int column) const;
    std::optional<int> column_index(std::string_view name) const;
    ColumnType column_type(int column) const;
    bool is_null(int column) const { return column_type(column) == ColumnType::Null; }
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The same text without a copy; valid until the next step or reset.
    std::string_view text_view(int column) const;
    std::vector<unsigned char> blob(int column) const;

private:
    Error last_error() const;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::vector<std::string> names_;  // column names, read once on first lookup
};

}  // namespace ql::database
