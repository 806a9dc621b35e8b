// DataConstraint: the base of every service-side constraint. It holds the
// shared state, the common JSON members, the payload-check template and the
// violation records (host/adapters/violation_messages.hpp holds the catalogue).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/masks.hpp"
#include "host/adapters/constraint.hpp"
#include "host/adapters/violation_messages.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/modules.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

struct DataConstraintObject {};

void init(nb::handle self, nb::object name, nb::object kind) {
    nb::object uuid4 = nb::module_::import_("uuid").attr("uuid4");
    nb::setattr(self, "name", name);
    nb::setattr(self, "id", nb::str(uuid4()));
    nb::setattr(self, "kind", kind);
    nb::setattr(self, "columns", nb::list());
    nb::setattr(self, "content", nb::dict());
    nb::setattr(self, "constraint_learned", nb::bool_(false));
}

nb::object preprocess(nb::handle self, nb::handle payload) {
    return payload.attr("dropna")("subset"_a = self.attr("columns"));
}

constexpr const char* kInPlaceFlag = "_missing_values_never_violate";
constexpr const char* kByPositionFlag = "_marks_by_position";

// The class attribute `flag` as the class that defines the check declares
// it: a subclass that replaces the check has made no such declaration.
bool check_declares(nb::handle type, const char* flag) {
    for (nb::handle cls : type.attr("__mro__")) {
        nb::object own = cls.attr("__dict__");
        if (own.attr("__contains__")("_check_violations"))
            return own.attr("get")(flag).is(nb::handle(Py_True));
    }
    return false;
}

// A check declared, by the class that defines it, to pass over rows with a
// missing value in a constrained column gives the same answer on the payload
// as on the payload without those rows, so it may skip the copy that
// dropping them makes. Only when the row filtering is the base's own.
bool checks_in_place(nb::handle self) {
    nb::dict instance = nb::borrow<nb::dict>(nb::getattr(self, "__dict__", nb::dict()));
    if (instance.contains("_check_violations") || instance.contains("_DataConstraint__preprocess"))
        return false;
    nb::handle type = self.type();
    nb::object base = host::data_constraint_class();
    if (!type.attr("_DataConstraint__preprocess").is(base.attr("_DataConstraint__preprocess")))
        return false;
    return check_declares(type, kInPlaceFlag);
}

nb::object check_violations(nb::handle self, nb::handle payload, nb::handle result_df) {
    if (checks_in_place(self)) {
        try {
            return self.attr("_check_violations")(payload, result_df);
        } catch (const nb::python_error&) {
            // Errors are those of the template: it runs the check again below.
        }
    }
    nb::object remaining = self.attr("_DataConstraint__preprocess")(payload);
    if (nb::len(remaining) == 0) return nb::dict();
    return self.attr("_check_violations")(remaining, result_df);
}

// A check that runs in place and, as its class declares, marks rows only
// through the boundary's mark_violating_rows may be given a marks sink.
bool marks_by_position(nb::handle self) {
    nb::object base = host::data_constraint_class();
    nb::dict instance = nb::borrow<nb::dict>(nb::getattr(self, "__dict__", nb::dict()));
    return !instance.contains("check_violations") &&
           self.type().attr("check_violations").is(base.attr("check_violations")) && checks_in_place(self) &&
           check_declares(self.type(), kByPositionFlag);
}

// One constraint's part of a set check: its violation info and its marks,
// by payload row (empty when no row violates) or, for a check that cannot
// mark by position, the int8 column it marked in a frame of the payload's
// ids, as a caller's frame would be marked.
struct ConstraintMarks {
    nb::object info;
    std::vector<std::uint8_t> marks;
    nb::object column;
};

ConstraintMarks marks_of(nb::handle self, nb::handle payload) {
    if (marks_by_position(self)) {
        auto* sink = new host::MarksSink;
        nb::capsule capsule(sink, host::kMarksSink, [](void* p) noexcept { delete static_cast<host::MarksSink*>(p); });
        try {
            nb::object info = self.attr("_check_violations")(payload, capsule);
            return {info, std::move(sink->marks), nb::none()};
        } catch (const nb::python_error&) {
            // Errors are those of the template: the frame below runs it.
        }
    }
    nb::dict columns;
    columns["scoring_id"] = payload["scoring_id"].attr("to_numpy")();
    nb::object frame = host::pandas().attr("DataFrame")(columns, "index"_a = payload.attr("index"));
    nb::object info = self.attr("check_violations")(payload, frame);
    nb::object id = self.attr("id");
    if (!nb::cast<bool>(frame.attr("columns").attr("__contains__")(id))) return {info, {}, nb::none()};
    return {info, {}, frame[id].attr("fillna")(0).attr("astype")("int8").attr("to_numpy")()};
}

// The set check's work below the frame: every constraint's violation info,
// merged in constraint order, and its marks by result row as int8 arrays
// (1 on a row whose id equals the id of a violating payload row, 0
// elsewhere), keyed by constraint id. The ids are matched once for all.
nb::tuple check_marks(nb::iterable constraints, nb::handle payload) {
    nb::dict violations;
    std::vector<std::pair<nb::object, ConstraintMarks>> marked;
    std::vector<std::uint8_t> any(nb::len(payload), 0);
    for (nb::handle constraint : constraints) {
        ConstraintMarks part = marks_of(constraint, payload);
        violations.attr("update")(part.info);
        if (!part.marks.empty()) engine::merge_marks(any, part.marks);
        if (!part.marks.empty() || !part.column.is_none()) marked.emplace_back(constraint.attr("id"), std::move(part));
    }
    // A row that shares its id with a row marked by position is marked too:
    // each constraint's marks are matched only when some such row lies
    // beyond the marked ones (repeated ids).
    if (std::ranges::any_of(any, [](std::uint8_t m) { return m; })) {
        const host::ScoringIds ids(payload["scoring_id"]);
        if (ids.rows_matching(ids, any) != any)
            for (auto& [id, part] : marked)
                if (!part.marks.empty()) part.marks = ids.rows_matching(ids, part.marks);
    }
    nb::dict markers;
    for (auto& [id, part] : marked)
        markers[id] = part.column.is_none() ? host::numpy_array<std::uint8_t, std::int8_t>(std::move(part.marks))
                                            : part.column;
    return nb::make_tuple(violations, markers);
}

void from_json(nb::handle self, nb::handle json_obj) {
    if (!nb::hasattr(json_obj, "get")) host::raise_incorrect_type("json_obj", "dict", json_obj);
    nb::object kind_type =
        nb::module_::import_("service.core.constraints.constants").attr("ConstraintKind");
    nb::setattr(self, "id", json_obj.attr("get")("id"));
    nb::setattr(self, "kind", kind_type(json_obj.attr("get")("kind")));
    nb::setattr(self, "columns", json_obj.attr("get")("columns"));
    nb::setattr(self, "content", json_obj.attr("get")("content"));
    nb::setattr(self, "constraint_learned", nb::bool_(true));
}

nb::dict get_violation_info(nb::handle self, nb::handle code, nb::handle parameters) {
    return host::violation_info(self, code, parameters, false);
}

// Declared to return an object, so that each type's own definition (a dict,
// or None) overrides it soundly in the type stubs; it never returns.
[[noreturn]] nb::object not_implemented(nb::handle, nb::args, nb::kwargs) {
    host::raise_bare(PyExc_NotImplementedError);
}

}  // namespace

NB_MODULE(stelvane, m) {
    m.doc() = "The base of the service-side data constraints.";
    // The classes below rely on these at call time; importing them here makes a
    // broken installation fail at import.
    m.attr("pd") = nb::module_::import_("pandas");
    nb::module_ constants = nb::module_::import_("service.core.constraints.constants");
    m.attr("ConstraintKind") = constants.attr("ConstraintKind");
    m.attr("ConstraintName") = constants.attr("ConstraintName");
    // The violation codes by name and their catalogue, for the Python constraint types.
    host::publish_violation_codes(m);

    host::def_init(nb::class_<DataConstraintObject>(m, "DataConstraint", nb::dynamic_attr(),
                                                    "A learnt statistical constraint over one or two columns."),
                   &init, "name"_a = nb::none(), "kind"_a = nb::none())
        .def("learn_constraints", &not_implemented,
             "Learns the constraint from training data; defined by each constraint type.")
        .def("to_json", &not_implemented, "The constraint's JSON object.")
        .def("_DataConstraint__preprocess", &preprocess, "payload"_a.none(),
             "The payload without the rows that miss a value in a constrained column.")
        .def("_check_violations", &not_implemented,
             "Checks a preprocessed, non-empty payload; defined by each constraint type.")
        .def("check_violations", &check_violations, "payload"_a.none(), "result_df"_a.none(),
             "Checks the payload, marks violating rows in result_df and returns the "
             "violation info, or an empty dictionary.")
        .def("from_json", &from_json, "json_obj"_a.none(),
             "Adopts id, kind, columns and content of a constraint JSON object.")
        .def("get_violation_info", &get_violation_info, "code"_a.none(), "parameters"_a.none(),
             "The violation-info record {id: {name, code, parameters, columns, message}}.");
    m.def("_check_marks", &check_marks, "constraints"_a, "payload"_a,
          "(violations, marks): every constraint's violation info in order and, by constraint id, "
          "an int8 array marking the payload rows whose scoring id is that of a violating row.");
    // True on a class whose _check_violations passes over rows with a missing
    // value in a constrained column: check_violations then runs it on the
    // payload as it is.
    m.attr("DataConstraint").attr(kInPlaceFlag) = false;
    // True on a class whose _check_violations, run in place, marks rows only
    // through the engine's boundary: the set check then collects its marks
    // by payload row instead of through a frame.
    m.attr("DataConstraint").attr(kByPositionFlag) = false;
}
