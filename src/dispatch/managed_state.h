#pragma once
// Managed state: values the shell holds for commands, one per type, registered once and
// shared by reference. Commands receive them injected as State<T>.

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace ql::dispatch {

// The name of a managed type, used in the "not managed" error and to check a bound body
// against the table. Each owner declares it next to its type:
//   QL_MANAGED_STATE_NAME(ql::storage::AppState, "AppState");
template <class T>
struct ManagedStateName;

#define QL_MANAGED_STATE_NAME(Type, Name)                               \
    namespace ql::dispatch {                                            \
    template <>                                                         \
    struct ManagedStateName<Type> {                                     \
        static constexpr std::string_view value = Name;                 \
    };                                                                  \
    }

class ManagedState {
public:
    // Registers the value for its type. When one is already registered the new value is
    // dropped, the registered one stays, and false is returned.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return manage_erased(std::type_index(typeid(T)), std::move(value));
    }

    // The registered value, or nullptr when none is.
    template <class T>
    std::shared_ptr<T> try_get() const {
        return std::static_pointer_cast<T>(get_erased(std::type_index(typeid(T))));
    }

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> get_erased(std::type_index type) const;

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

// A managed value as a command body receives it. Keeps the value alive for the call.
template <class T>
class State {
public:
    explicit State(std::shared_ptr<T> value) : value_(std::move(value)) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_.get(); }
    const std::shared_ptr<T>& shared() const { return value_; }

private:
    std::shared_ptr<T> value_;
};

}  // namespace ql::dispatch
