// What every constraint extension module shares. Constraint objects keep all
// their state in the instance dictionary; each module binds its class to an
// empty C++ struct of its own (nanobind registers classes by C++ type).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/columns.hpp"
#include "host/errors.hpp"

namespace host {
namespace nb = nanobind;

// Brings a freshly allocated instance to the ready state; a Python subclass
// may reach the initialiser more than once, which is harmless.
inline void make_ready(nb::handle self) {
    if (!nb::inst_ready(self)) nb::inst_zero(self);
}

inline nb::module_ constraints_module(const char* name) {
    return nb::module_::import_((std::string("service.core.constraints.") + name).c_str());
}

// The base of the service-side constraints.
inline nb::object data_constraint_class() {
    return constraints_module("stelvane").attr("DataConstraint");
}

// The constraint JSON object: "name", "id", "kind", "columns", "content".
inline nb::dict constraint_json(nb::handle self, nb::handle columns) {
    nb::dict json;
    json["name"] = self.attr("name").attr("value");
    json["id"] = self.attr("id");
    json["kind"] = self.attr("kind").attr("value");
    json["columns"] = columns;
    json["content"] = self.attr("content");
    return json;
}

// Runs the base from_json and returns the adopted "content", which a
// concrete type reads its own members from.
inline nb::object load_base_json(nb::handle self, nb::handle json_obj) {
    data_constraint_class().attr("from_json")(self, json_obj);
    nb::object content = self.attr("content");
    if (!nb::hasattr(content, "get")) raise_incorrect_type("json_obj[\"content\"]", "dict", content);
    return content;
}

// Sets 1 in the column named by the constraint's id on every result row whose
// "scoring_id" belongs to a marked payload row; pandas creates the column
// (empty elsewhere) on first use.
inline void mark_violating_rows(nb::handle self, nb::handle payload, nb::handle result_df,
                                const std::vector<std::uint8_t>& marks) {
    nb::object marked_ids =
        payload["scoring_id"].attr("to_numpy")().attr("__getitem__")(bool_array(marks));
    nb::object rows = result_df["scoring_id"].attr("isin")(marked_ids);
    result_df.attr("loc")[nb::make_tuple(rows, self.attr("id"))] = nb::int_(1);
}

}  // namespace host
