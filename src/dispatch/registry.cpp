/*
 * Decides whether a command body fits its table row and keeps accepted bindings in a vector
 * parallel to the table. The header's templates describe a body as a list of ParamSig; that list
 * is checked against the row, the result says where each parameter comes from, and the binding is
 * then filed under the row's position for the dispatcher to find. Nothing here takes a lock, so
 * binding must be finished before other threads look commands up.
 */
#include "dispatch/registry.h"

#include <fmt/format.h>

namespace ql::dispatch {
namespace {

// Pointer subtraction, so `spec` must be an element of command_table() itself and not a copy of a
// row. The fourth row gives 3.
std::size_t position_of(const CommandSpec& spec) {
    return static_cast<std::size_t>(&spec - command_table().data());
}

bool page_matches(const ParamSig& p, const ArgSpec& a) {
    if (p.optional != a.optional) return false;
    // A body taking double fits both an F64 and a Number row; every other kind must match exactly,
    // so a float body does not fit a Number row.
    if (p.kind == ArgKind::F64) {
        if (a.kind != ArgKind::F64 && a.kind != ArgKind::Number) return false;
    } else if (p.kind != a.kind) {
        return false;
    }
    // The kind alone does not tell two record types apart, so their names are compared as well.
    if (p.kind == ArgKind::Record || p.kind == ArgKind::RecordArray) return p.record == a.record;
    return true;
}

bool injected_matches(const ParamSig& p, Injected inj) {
    switch (p.sort) {
        case ParamSig::Sort::App: return inj == Injected::App || inj == Injected::AppHandle;
        case ParamSig::Sort::Window: return inj == Injected::Window;
        // The empty test keeps a parameter that is not managed state from matching on an empty
        // name.
        case ParamSig::Sort::Managed: return !injected_state_name(inj).empty() && injected_state_name(inj) == p.state_name;
        case ParamSig::Sort::Page: return false;
    }
    return false;
}

// Writes a parameter in the form check_signature() uses for the table's side, kind, record name,
// then `?` when optional, so the two halves of the message can be compared.
std::string describe(const ParamSig& p) {
    switch (p.sort) {
        case ParamSig::Sort::App: return "AppHandle";
        case ParamSig::Sort::Window: return "Window";
        case ParamSig::Sort::Managed: return fmt::format("State<{}>", p.state_name);
        case ParamSig::Sort::Page: break;
    }
    std::string s(to_string(p.kind));
    if (!p.record.empty()) s += fmt::format(" {}", p.record);
    if (p.optional) s += "?";
    return s;
}

}  // namespace

// One empty slot per table row. No method resizes the vector later, so each row's position stays
// in range.
Registry::Registry() : bindings_(command_table().size()) {}

Result<std::vector<detail::ParamSlot>> Registry::check_signature(const CommandSpec& spec,
                                                                 const std::vector<ParamSig>& sig) {
    std::vector<detail::ParamSlot> slots;
    // Page and injected parameters are counted apart because a body may interleave them. For
    // (std::string, Window&, bool) the slots come out as page 0, injected 0, page 1.
    std::size_t page = 0;
    std::size_t injected = 0;
    for (std::size_t i = 0; i < sig.size(); ++i) {
        const ParamSig& p = sig[i];
        auto mismatch = [&](std::string_view expected) -> Error {
            return Error{ErrorKind::InvalidInput,
                         fmt::format("command `{}`: body parameter {} is {}, the table expects {}",
                                     spec.name, i + 1, describe(p), expected)};
        };
        if (p.sort == ParamSig::Sort::Page) {
            if (page >= spec.args.size()) return mismatch("no further page argument");
            const ArgSpec& a = spec.args[page];
            if (!page_matches(p, a)) {
                std::string expected = fmt::format("`{}`: {}", a.key, to_string(a.kind));
                if (!a.record.empty()) expected += fmt::format(" {}", a.record);
                if (a.optional) expected += "?";
                return mismatch(expected);
            }
            slots.push_back({false, page++});
        } else {
            if (injected >= spec.injected.size()) return mismatch("no further injected parameter");
            if (!injected_matches(p, spec.injected[injected]))
                return mismatch(fmt::format("injected `{}`", injected_key(spec.injected[injected])));
            slots.push_back({true, injected++});
        }
    }
    // Surplus body parameters have already failed in the loop, so this catches a body that takes
    // too few: a row with 2 page arguments and a body with 1 ends with `page` at 1.
    if (page != spec.args.size() || injected != spec.injected.size()) {
        return Error{ErrorKind::InvalidInput,
                     fmt::format("command `{}`: the body takes {} page and {} injected parameters, the "
                                 "table has {} and {}",
                                 spec.name, page, injected, spec.args.size(), spec.injected.size())};
    }
    return slots;
}

Result<void> Registry::store(const CommandSpec& spec, Binding binding) {
    auto& slot = bindings_[position_of(spec)];
    // The first binding stays; a second one for the same row is refused and not swapped in.
    if (slot) return Error{ErrorKind::InvalidInput, fmt::format("command `{}` is already bound", spec.name)};
    slot = std::move(binding);
    return {};
}

Registry Registry::extraction_only() const {
    Registry copy;
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        // An unbound row stays unbound in the copy, so the dispatcher still answers it with its
        // own error.
        if (!bindings_[i]) continue;
        // The original prepare function is captured by value, so the copy does not depend on this
        // registry staying alive.
        PrepareFn prepare = [inner = bindings_[i]->prepare](const CallContext& ctx) -> Result<PreparedCall> {
            auto prepared = inner(ctx);
            if (!prepared) return std::move(prepared).error();
            // The real prepared call is dropped unrun, together with the values it extracted.
            return PreparedCall([]() -> CommandResult { return nlohmann::ordered_json(); });
        };
        // Keeping `run_on` makes the dispatcher choose the same thread for the copy as for the
        // real command.
        copy.bindings_[i] = Binding{std::move(prepare), bindings_[i]->run_on};
    }
    return copy;
}

const Registry::Binding* Registry::find(const CommandSpec& spec) const {
    const auto& slot = bindings_[position_of(spec)];
    return slot ? &*slot : nullptr;
}

std::size_t Registry::bound_count() const {
    std::size_t n = 0;
    for (const auto& b : bindings_) n += b.has_value();
    return n;
}

}  // namespace ql::dispatch
