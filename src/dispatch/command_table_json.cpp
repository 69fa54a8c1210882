/*
 * Turns the command table into one JSON document and compares an exported copy with a fresh build
 * of it. Rows are sorted and keys keep their insertion order, so the same table gives the same
 * text each time. The check first compares the whole documents and walks the rows only to word the
 * error.
 */
#include "dispatch/command_table_json.h"

#include <algorithm>
#include <vector>

#include "dispatch/command_spec.h"

namespace ql::dispatch {

nlohmann::ordered_json command_table_json() {
    std::vector<const CommandSpec*> rows;
    for (const auto& spec : command_table()) rows.push_back(&spec);
    // Sorts pointers and not the rows, so the table keeps its own order, on which the registry's
    // positions rest.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->name < b->name; });

    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const CommandSpec* spec : rows) {
        nlohmann::ordered_json row;
        row["name"] = spec->name;
        row["kind"] = to_string(spec->kind);
        row["owner"] = static_cast<int>(spec->owner);
        row["ownerName"] = owner_name(spec->owner);
        auto args = nlohmann::ordered_json::array();
        for (const ArgSpec& a : spec->args) {
            nlohmann::ordered_json arg;
            arg["key"] = a.key;
            arg["kind"] = to_string(a.kind);
            arg["optional"] = a.optional;
            // An argument without a record type gets an explicit null, so the key is present in
            // each argument object.
            arg["record"] = a.record.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(a.record);
            args.push_back(std::move(arg));
        }
        row["args"] = std::move(args);
        auto injected = nlohmann::ordered_json::array();
        for (Injected i : spec->injected) injected.push_back(injected_key(i));
        row["injected"] = std::move(injected);
        row["result"] = spec->result;
        commands.push_back(std::move(row));
    }
    nlohmann::ordered_json out;
    out["commands"] = std::move(commands);
    return out;
}

Result<void> check_command_table_json(const nlohmann::json& exported) {
    // The round trip through text turns the ordered form into plain json, the type of `exported`,
    // whose objects compare without regard to key order.
    const nlohmann::json built = nlohmann::json::parse(command_table_json().dump());
    if (exported == built) return {};
    // contains() is false for anything but an object, so an array or null also ends here and the
    // lookups below find their key.
    if (!exported.contains("commands") || !exported["commands"].is_array())
        return Error{ErrorKind::InvalidInput, "exported table has no command list"};
    const auto& a = exported["commands"];
    const auto& b = built["commands"];
    // Covers only the rows both lists have: with 3 exported and 5 built, it stops after index 2
    // and the counts are reported below.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) {
            return Error{ErrorKind::InvalidInput,
                         "exported table differs at command " + b[i].value("name", std::string("?"))};
        }
    }
    return Error{ErrorKind::InvalidInput, "exported table has " + std::to_string(a.size()) + " commands, built " +
                                              std::to_string(b.size())};
}

}  // namespace ql::dispatch
