// DataConstraint: the base of the batch-side constraints. It holds the shared
// state and the constraint JSON object, makes identifiers, and runs the
// payload check: it creates the all-False boolean marker column named by the
// constraint's id, lets the type mark its violating rows, and returns the
// marks with a violation-info record.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "../batch_common.hpp"
#include "host/adapters/violation_messages.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/truthy.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Empty placeholder type. Each DataConstraint keeps all of its state as dynamic Python attributes,
// which nb::dynamic_attr allows, so the C++ struct needs no fields.
struct BatchDataConstraintObject {};

// Sets the starting state. name and kind are taken as given and default to None. There is no id
// yet, the column list and content dict are empty, and constraint_learned is False.
// check_violations refuses to run until generate_id or from_json has set id.
void init(nb::handle self, nb::object name, nb::object kind) {
    nb::setattr(self, "name", name);
    nb::setattr(self, "kind", kind);
    nb::setattr(self, "id", nb::none());
    nb::setattr(self, "columns", nb::list());
    nb::setattr(self, "content", nb::dict());
    nb::setattr(self, "constraint_learned", nb::bool_(false));
}

void generate_id(nb::handle self) {
    // The id comes from get_constraint_id, fed the current name and columns, so columns must
    // already be set when this is called.
    nb::object make_id = batch::batch_module("util.constraint_utils").attr("get_constraint_id");
    nb::setattr(self, "id", make_id("constraint_name"_a = self.attr("name"), "columns"_a = self.attr("columns")));
}

// Raises TypeError naming the JSON key, the expected shape and the actual type name, cut to 200
// characters by %.200s. It never returns, so callers can use it as a one-line guard.
[[noreturn]] void wrong_member(const char* key, const char* expected, nb::handle got) {
    PyErr_Format(PyExc_TypeError, "a constraint's JSON member \"%s\" must be %s, got %.200s", key, expected,
                 Py_TYPE(got.ptr())->tp_name);
    throw nb::python_error();
}

// Every member is checked before any attribute is written, so a malformed object leaves self as it
// was.
void from_json(nb::handle self, nb::handle json_obj) {
    host::require_exact_type(json_obj, &PyDict_Type, "json_obj");
    nb::dict doc = nb::borrow<nb::dict>(json_obj);
    // get returns None for a missing key, so an absent id fails the str check just as a wrong type
    // does; columns and content behave the same way.
    nb::object id = doc.attr("get")("id");
    if (!PyUnicode_Check(id.ptr())) wrong_member("id", "a str", id);
    nb::object columns = doc.attr("get")("columns");
    if (!PyList_Check(columns.ptr())) wrong_member("columns", "a list", columns);
    // Each column name must be a str: for example ["a", 3] fails on 3 with "a list of str".
    for (nb::handle c : columns)
        if (!PyUnicode_Check(c.ptr())) wrong_member("columns", "a list of str", c);
    nb::object content = doc.attr("get")("content");
    if (!PyDict_Check(content.ptr())) wrong_member("content", "a dict", content);
    // kind is optional. When it is absent, the kind from construction stays. When present, it goes
    // through ConstraintKind before being stored.
    if (doc.contains("kind")) nb::setattr(self, "kind", batch::constants().attr("ConstraintKind")(doc["kind"]));
    nb::setattr(self, "id", id);
    nb::setattr(self, "columns", columns);
    nb::setattr(self, "content", content);
    nb::setattr(self, "constraint_learned", nb::bool_(true));
}

nb::dict get_violation_info(nb::handle self, nb::handle code, nb::handle parameters) {
    // Builds the record with the host's shared violation_info helper, passing this constraint and
    // the given code and parameters.
    return host::violation_info(self, code, parameters, true);
}

nb::tuple check_violations(nb::handle self, nb::handle payload, nb::object result_df) {
    nb::module_ pd = nb::module_::import_("pandas");
    if (!nb::isinstance(payload, pd.attr("DataFrame")))
        host::raise_incorrect_type("payload", "pandas.DataFrame", payload);
    // None means a new marker frame is built. Otherwise the caller's frame is reused and must have
    // exactly one row per payload row.
    const bool new_frame = result_df.is_none();
    if (!new_frame) {
        if (!nb::isinstance(result_df, pd.attr("DataFrame")))
            host::raise_incorrect_type("result_df", "pandas.DataFrame", result_df);
        // Only the row counts are compared, not the indexes.
        if (nb::len(result_df) != nb::len(payload))
            host::raise_with(PyExc_ValueError, "result_df must have one row per payload row");
    }
    nb::object id = self.attr("id");
    // The id names the marker column, so it must exist before any mark is written.
    if (id.is_none()) host::raise_with(PyExc_ValueError, "the constraint has no id: learn or load it first");
    // Each of the constraint's columns is passed to payload_column before any marker column is
    // created or reset.
    for (nb::handle column : self.attr("columns")) batch::payload_column(payload, column);
    if (new_frame) {
        // Built around one all-False array, which the frame then owns: no copy,
        // and the type's check can settle its marks in place.
        nb::list columns;
        columns.append(id);
        // A (rows, 1) boolean zeros array gives one all-False column named by id. For example, a
        // 3-row payload yields a 3x1 False array indexed like the payload.
        nb::object zeros = nb::module_::import_("numpy").attr("zeros")(
            nb::make_tuple(nb::len(payload), 1), "dtype"_a = "bool");
        result_df = pd.attr("DataFrame")(zeros, "index"_a = payload.attr("index"), "columns"_a = columns,
                                         "copy"_a = false);
    } else {
        // For a reused frame, the id column is reset to zeros (False) for every payload row, so
        // marks from an earlier check do not carry over.
        batch::write_marks(result_df, id, std::vector<std::uint8_t>(nb::len(payload), 0));
    }
    // The type-specific hook marks violating rows in result_df[id]; on this base class it raises
    // NotImplementedError.
    self.attr("_check_violations")(payload, result_df);
    nb::object marks = result_df[id];
    // The type's _violation_info is called only when at least one row is marked; otherwise the
    // info is an empty dict.
    nb::object info = host::truthy(marks.attr("any")()) ? self.attr("_violation_info")() : nb::dict();
    return nb::make_tuple(marks, info);
}

// Declared to return an object, so that each type's own definition (a dict,
// or None) overrides it soundly in the type stubs; it never returns.
[[noreturn]] nb::object not_implemented(nb::handle, nb::args, nb::kwargs) { host::raise_bare(PyExc_NotImplementedError); }

}  // namespace

NB_MODULE(stelvane, m) {
    m.doc() = "The base of the batch-side data constraints.";
    // ConstraintKind and ConstraintName are re-exported from the batch constants so the Python
    // constraint types can reach them through this module.
    nb::object constants = batch::constants();
    m.attr("ConstraintKind") = constants.attr("ConstraintKind");
    m.attr("ConstraintName") = constants.attr("ConstraintName");
    // The violation codes by name and their catalogue, for the Python constraint types.
    host::publish_violation_codes(m);

    // learn_constraints, _check_violations and _violation_info all bind not_implemented, so they
    // raise until a subclass defines them. check_violations depends on the last two.
    host::def_init(nb::class_<BatchDataConstraintObject>(
                       m, "DataConstraint", nb::dynamic_attr(),
                       "A statistical constraint over one or two columns, learnt from a Spark data "
                       "frame and checked against pandas payloads with a boolean marker column."),
                   &init, "name"_a = nb::none(), "kind"_a = nb::none())
        .def("generate_id", &generate_id,
             "Sets id to the identifier of this constraint's name and columns (the same for the "
             "same name and columns).")
        .def("learn_constraints", &not_implemented, "Learns the constraint; defined by each type.")
        .def("_check_violations", &not_implemented,
             "Marks violating rows in result_df[id]; defined by each type.")
        .def("_violation_info", &not_implemented,
             "The violation-info record of this constraint; defined by each type.")
        .def("to_json", &batch::constraint_json,
             "The constraint's JSON object: name, id, kind, columns, content.")
        .def("from_json", &from_json, "json_obj"_a.none(),
             "Adopts id, kind, columns and content of a constraint JSON object (a dict).")
        .def("get_violation_info", &get_violation_info, "code"_a.none(), "parameters"_a.none(),
             "The violation-info record {id: {name, code, parameters, columns, message}}.")
        .def("check_violations", &check_violations, "payload"_a.none(), "result_df"_a = nb::none(),
             "Checks a pandas payload: sets result_df[id] (a new frame when None) to a boolean "
             "column, all False, lets the type mark its violating rows, and returns "
             "(marks, violation info); the info is an empty dict when no row is marked.");
}
