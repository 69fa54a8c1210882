#pragma once
// Binding command bodies to their table rows.
//
// Each subsystem binds its bodies from its own folder in `register_<subsystem>_commands
// (Registry&)`, called by register_all_commands(). A body is any callable returning
// Result<T> (T converts through to_reply_json) or Result<void> (replies null). Its
// parameters, in any interleaving, are
//   page arguments, in the row's order:  std::string, bool, double (number, f64), float (f32),
//       std::uint32_t, std::uint64_t, std::int64_t, std::vector<std::string>, a record type R
//       with a RecordArg<R> specialisation, std::vector<R> for an array of records, and
//       std::optional<…> of any of these for an optional argument;
//   injected parameters, in the row's order: AppHandle& (`app` / `appHandle`), Window&
//       (`window`), State<T> (`state`, `managerState`, `detectorState`, checked by
//       ManagedStateName<T>).
// Binding checks the parameter list against the row and refuses a mismatch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "dispatch/arguments.h"
#include "dispatch/command_call.h"
#include "dispatch/command_spec.h"
#include "dispatch/managed_state.h"
#include "shared/record_arg.h"
#include "dispatch/reply_json.h"
#include "common/log.h"

namespace ql::dispatch {

// Where the body runs. Blocking: on the blocking pool (a synchronous command still has its
// arguments read on the calling thread).
enum class RunOn { Default, Blocking };

struct CallContext {
    const CommandSpec& spec;
    const nlohmann::json& args;
    AppHandle& app;
    const std::shared_ptr<Window>& window;
};

// The body with its parameters extracted, ready to run once.
using PreparedCall = std::function<CommandResult()>;
using PrepareFn = std::function<Result<PreparedCall>(const CallContext&)>;

// One parameter of a body, as compared with the table row.
struct ParamSig {
    enum class Sort { Page, App, Window, Managed } sort = Sort::Page;
    ArgKind kind = ArgKind::String;
    bool optional = false;
    std::string_view record;      // Page records
    std::string_view state_name;  // Managed
};

namespace detail {

template <class>
inline constexpr bool always_false = false;

template <class T>
struct PageScalar {
    static constexpr bool ok = false;
};
#define QL_PAGE_SCALAR(T, K)                         \
    template <>                                      \
    struct PageScalar<T> {                           \
        static constexpr bool ok = true;             \
        static constexpr ArgKind kind = ArgKind::K;  \
    };
QL_PAGE_SCALAR(std::string, String)
QL_PAGE_SCALAR(bool, Boolean)
QL_PAGE_SCALAR(double, F64)
QL_PAGE_SCALAR(float, F32)
QL_PAGE_SCALAR(std::uint32_t, U32)
QL_PAGE_SCALAR(std::uint64_t, U64)
QL_PAGE_SCALAR(std::int64_t, I64)
QL_PAGE_SCALAR(std::vector<std::string>, StringArray)
#undef QL_PAGE_SCALAR

template <class T>
concept Record = requires(const nlohmann::json& j) {
    { RecordArg<T>::name } -> std::convertible_to<std::string_view>;
    { RecordArg<T>::decode(j) } -> std::same_as<Result<T>>;
};

template <class T>
struct IsState : std::false_type {};
template <class T>
struct IsState<State<T>> : std::true_type {
    using type = T;
};

// Reading of one page value (not optional) from its extracted form.
template <class T>
struct PageValue {
    static ParamSig sig() {
        if constexpr (PageScalar<T>::ok) {
            return {ParamSig::Sort::Page, PageScalar<T>::kind, false, {}, {}};
        } else if constexpr (Record<T>) {
            return {ParamSig::Sort::Page, ArgKind::Record, false, RecordArg<T>::name, {}};
        } else if constexpr (IsVector<T>::value) {
            using E = typename T::value_type;
            static_assert(Record<E>, "unsupported command parameter type");
            return {ParamSig::Sort::Page, ArgKind::RecordArray, false, RecordArg<E>::name, {}};
        } else {
            static_assert(always_false<T>, "unsupported command parameter type");
        }
    }
    // Error message: the reason only; the caller names key and command.
    static Result<T> read(ArgValue&& v) {
        if constexpr (PageScalar<T>::ok) {
            if (auto* p = std::get_if<T>(&v)) return std::move(*p);
            return Error{ErrorKind::Internal, "argument kind does not match the body"};
        } else if constexpr (Record<T>) {
            auto* j = std::get_if<nlohmann::json>(&v);
            if (!j) return Error{ErrorKind::Internal, "argument kind does not match the body"};
            return RecordArg<T>::decode(*j);
        } else {
            using E = typename T::value_type;
            auto* j = std::get_if<nlohmann::json>(&v);
            if (!j || !j->is_array()) return Error{ErrorKind::Internal, "argument kind does not match the body"};
            T out;
            out.reserve(j->size());
            for (const auto& e : *j) {
                auto r = RecordArg<E>::decode(e);
                if (!r) return std::move(r).error();
                out.push_back(std::move(*r));
            }
            return out;
        }
    }
};

template <class P>
struct Param {
    using Holder = P;
    static ParamSig sig() { return PageValue<P>::sig(); }
};
template <class T>
struct Param<std::optional<T>> {
    using Holder = std::optional<T>;
    static ParamSig sig() {
        auto s = PageValue<T>::sig();
        s.optional = true;
        return s;
    }
};
template <>
struct Param<AppHandle> {
    using Holder = std::reference_wrapper<AppHandle>;
    static ParamSig sig() { return {ParamSig::Sort::App, {}, false, {}, {}}; }
};
template <>
struct Param<Window> {
    using Holder = std::reference_wrapper<Window>;
    static ParamSig sig() { return {ParamSig::Sort::Window, {}, false, {}, {}}; }
};
template <class T>
struct Param<State<T>> {
    using Holder = State<T>;
    static ParamSig sig() { return {ParamSig::Sort::Managed, {}, false, {}, ManagedStateName<T>::value}; }
};

template <class P>
using HolderOf = typename Param<std::remove_cvref_t<P>>::Holder;

// Position of each body parameter in the row: page argument index or injected index.
struct ParamSlot {
    bool injected = false;
    std::size_t index = 0;
};

template <class P>
Result<HolderOf<P>> take(const CallContext& ctx, ParamSlot slot) {
    using D = std::remove_cvref_t<P>;
    const auto command = ctx.spec.name;
    if constexpr (std::is_same_v<D, AppHandle>) {
        return std::ref(ctx.app);
    } else if constexpr (std::is_same_v<D, Window>) {
        if (!ctx.window) return Error{ErrorKind::InvalidInput, window_error(command)};
        return std::ref(*ctx.window);
    } else if constexpr (IsState<D>::value) {
        using T = typename IsState<D>::type;
        auto value = ctx.app.state().try_get<T>();
        if (!value) {
            return Error{ErrorKind::InvalidInput,
                         not_managed_error(command, injected_key(ctx.spec.injected[slot.index]),
                                           ManagedStateName<T>::value)};
        }
        return D(std::move(value));
    } else {
        const ArgSpec& arg = ctx.spec.args[slot.index];
        auto extracted = extract_argument(command, arg, ctx.args);
        if (!extracted) return std::move(extracted).error();
        auto fail = [&](Error e) -> Result<HolderOf<P>> {
            return Error{ErrorKind::InvalidInput, argument_error(command, arg.key, e.message)};
        };
        if constexpr (IsOptional<D>::value) {
            if (std::holds_alternative<std::monostate>(*extracted)) return D{};
            auto v = PageValue<typename D::value_type>::read(std::move(*extracted));
            if (!v) return fail(std::move(v).error());
            return D{std::move(*v)};
        } else {
            auto v = PageValue<D>::read(std::move(*extracted));
            if (!v) return fail(std::move(v).error());
            return std::move(*v);
        }
    }
}

template <class R>
struct ReturnTraits {
    static_assert(always_false<R>, "a command body returns Result<T>");
};
template <class T>
struct ReturnTraits<Result<T>> {
    static CommandResult convert(Result<T>&& r) {
        if (!r) return std::move(r).error();
        // A body that already built the reply hands it over: a deep copy of a large list
        // cost more than building it.
        if constexpr (std::is_same_v<T, nlohmann::ordered_json>) return std::move(*r);
        else return to_reply_json(*r);
    }
};
template <>
struct ReturnTraits<Result<void>> {
    static CommandResult convert(Result<void>&& r) {
        if (!r) return std::move(r).error();
        return nlohmann::ordered_json(nullptr);
    }
};

template <class R, class... P, std::size_t... I>
PrepareFn make_prepare(std::function<R(P...)> fn, std::vector<ParamSlot> slots,
                       std::index_sequence<I...>) {
    return [fn = std::move(fn), slots = std::move(slots)](const CallContext& ctx) -> Result<PreparedCall> {
        std::tuple<std::optional<HolderOf<P>>...> held;
        std::optional<Error> error;
        // Declaration order; the first failure ends extraction.
        auto take_one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if (error) return;
            using PJ = std::tuple_element_t<J, std::tuple<P...>>;
            auto r = take<PJ>(ctx, slots[J]);
            if (!r) {
                error = std::move(r).error();
                return;
            }
            std::get<J>(held).emplace(std::move(*r));
        };
        (take_one(std::integral_constant<std::size_t, I>{}), ...);
        (void)take_one;  // bodies without parameters
        if (error) return std::move(*error);
        // The window must outlive the body, which may run on another thread.
        return PreparedCall([fn, window = ctx.window,
                             values = std::make_shared<std::tuple<HolderOf<P>...>>(
                                 std::move(*std::get<I>(held))...)]() -> CommandResult {
            (void)window;
            return ReturnTraits<R>::convert(std::apply(fn, std::move(*values)));
        });
    };
}

}  // namespace detail

class Registry {
public:
    struct Binding {
        PrepareFn prepare;
        RunOn run_on = RunOn::Default;
    };

    Registry();

    // Binds a body to the command `name`; an error when the name is unknown, already bound,
    // or the body's parameters do not match the row.
    template <class F>
    Result<void> try_bind(std::string_view name, F body, RunOn run_on = RunOn::Default) {
        return bind_function(name, std::function{std::move(body)}, run_on);
    }

    // The same; a mismatch is a programmer error and aborts.
    template <class F>
    void bind(std::string_view name, F body, RunOn run_on = RunOn::Default) {
        auto r = try_bind(name, std::move(body), run_on);
        if (!r) {
            log_error("app_lib::dispatch", "cannot bind command body: {}", r.error().message);
            QL_ASSERT(false && "command body does not match its table row");
        }
    }

    // A copy in which every bound command still reads its arguments exactly as here but
    // answers null instead of running its body: for exercising argument reading alone.
    Registry extraction_only() const;

    // Binding of a table row, or nullptr while its owner has not bound it.
    const Binding* find(const CommandSpec& spec) const;
    std::size_t bound_count() const;

    // Checks a parameter list against a row; on success the row position of each parameter.
    static Result<std::vector<detail::ParamSlot>> check_signature(const CommandSpec& spec,
                                                                  const std::vector<ParamSig>& sig);

private:
    template <class R, class... P>
    Result<void> bind_function(std::string_view name, std::function<R(P...)> fn, RunOn run_on) {
        const CommandSpec* spec = find_command(name);
        if (!spec) return Error{ErrorKind::InvalidInput, std::string("no such command: ") + std::string(name)};
        std::vector<ParamSig> sig{detail::Param<std::remove_cvref_t<P>>::sig()...};
        auto slots = check_signature(*spec, sig);
        if (!slots) return std::move(slots).error();
        return store(*spec, Binding{detail::make_prepare(std::move(fn), std::move(*slots),
                                                         std::index_sequence_for<P...>{}),
                                    run_on});
    }

    Result<void> store(const CommandSpec& spec, Binding binding);

    std::vector<std::optional<Binding>> bindings_;  // by table position
};

}  // namespace ql::dispatch
