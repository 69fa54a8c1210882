/*
 * Carries either a success value or an Error out of a call, so failures travel as return values.
 * The general Result keeps both in one variant whose index is the state: 0 for the value, 1 for
 * the Error. Result<void> has nothing to store on success and keeps a flag beside an Error
 * instead. Callers test has_value() or the bool conversion before reading value() or error().
 */
#pragma once
// Result<T>: a value or an Error, shaped like std::expected so a later switch is a rename.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/message.h"

namespace ql {

enum class ErrorKind {
    InvalidInput,   // bad argument or malformed data from outside
    NotFound,
    Io,             // files, sockets, devices
    Closed,         // peer or channel gone
    Cancelled,
    Timeout,
    Unsupported,
    Database,
    Network,
    Process,        // child processes
    Internal,
};

const char* to_string(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;
    std::optional<Message> key{};  // the same message as a key, for pages; absent: text only
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Lets a function return whatever T can be built from, for example a string literal for
    // Result<std::string>. Error and Result itself are excluded so that they reach the Error
    // constructor or the copy and move constructors.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Error> &&
                                                !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Throws std::bad_variant_access when an Error is held; operator* and operator-> go through
    // here, so they are checked too.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

    Error& error() & { return std::get<1>(v_); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e)), ok_(false) {}

    bool has_value() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    // Does nothing even after a failure, unlike the general template's value(), so test the state
    // first.
    void value() const {}
    const Error& error() const& { return error_; }
    Error& error() & { return error_; }
    Error&& error() && { return std::move(error_); }

private:
    Error error_;
    bool ok_ = true;
};

}  // namespace ql
