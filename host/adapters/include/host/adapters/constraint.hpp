// What every constraint extension module shares. Constraint objects keep all
// their state in the instance dictionary; each module binds its class to an
// empty C++ struct of its own (nanobind registers classes by C++ type).
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/masks.hpp"
#include "host/adapters/columns.hpp"
#include "host/adapters/scoring_ids.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/modules.hpp"

namespace host {
namespace nb = nanobind;

inline nb::module_ constraints_module(const char* name) {
    return nb::module_::import_((std::string("service.core.constraints.") + name).c_str());
}

// The base of the service-side constraints.
inline nb::object data_constraint_class() {
    return imported<"service.core.constraints.stelvane">().attr("DataConstraint");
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

// A check may be given a marks sink in place of a result frame: the capsule
// of a MarksSink, which takes the marks by payload row. The constraint set's
// check collects every constraint's marks so and matches the ids once.
inline constexpr const char* kMarksSink = "host.marks_sink";

struct MarksSink {
    std::vector<std::uint8_t> marks;
};

inline MarksSink* marks_sink(nb::handle result_df) {
    if (!PyCapsule_IsValid(result_df.ptr(), kMarksSink)) return nullptr;
    return static_cast<MarksSink*>(PyCapsule_GetPointer(result_df.ptr(), kMarksSink));
}

// Sets 1 in the column named by the constraint's id on every result row whose
// "scoring_id" belongs to a marked payload row; pandas creates the column
// (empty elsewhere) on first use. The ids are matched as pandas' isin does
// (host/adapters/scoring_ids.hpp) and a new column is built here.
inline void mark_violating_rows(nb::handle self, nb::handle payload, nb::handle result_df,
                                const std::vector<std::uint8_t>& marks) {
    if (MarksSink* sink = marks_sink(result_df)) {
        sink->marks = marks;
        return;
    }
    nb::object constraint_id = self.attr("id");
    const ScoringIds payload_ids(payload["scoring_id"]);
    std::vector<std::uint8_t> rows = ScoringIds(result_df["scoring_id"]).rows_matching(payload_ids, marks);
    const bool every_row = std::all_of(rows.begin(), rows.end(), [](std::uint8_t r) { return r; });
    // pandas gives a fully marked new column an integer dtype; leave that case to it.
    if (!every_row && !nb::cast<bool>(result_df.attr("columns").attr("__contains__")(constraint_id))) {
        // pandas takes a frame that few references reach for a temporary and
        // warns of chained assignment; a Python caller's frame has more.
        nb::object caller_refs[] = {nb::borrow(result_df), nb::borrow(result_df)};
        result_df[constraint_id] = numpy_array(engine::marker_column(rows));
        return;
    }
    result_df.attr("loc")[nb::make_tuple(bool_array(std::move(rows)), constraint_id)] = nb::int_(1);
}

}  // namespace host
