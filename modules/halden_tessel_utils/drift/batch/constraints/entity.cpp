// DataConstraintSet: the batch constraints and column records learnt from one
// data set, their "0.02_batch" JSON document, and the check of a whole
// payload against every constraint (pandas here, Spark partition by
// partition through the spark_check module).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "../batch_common.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/truthy.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// DataConstraintSet keeps its state as Python attributes on an otherwise empty native object: a
// columns dict keyed by column name and a constraints dict keyed by constraint id, plus id,
// version and user_inputs. The query methods filter the constraints dict by kind, name or column
// and keep its insertion order. to_json writes these attributes into a document. from_json checks
// the document's shape, sets id, version and user_inputs, then builds DataColumn and constraint
// objects (classes chosen by constraint_class) and adds them with add_cl and add_ctr.
// check_violations runs every stored constraint over a pandas frame and gathers their marks into
// one frame, while check_spark hands the whole set to the spark_check module.
struct DataConstraintSetObject {};

constexpr const char* kVersion = "0.02_batch";

// Maps a ConstraintName member to the Python class that implements it, importing that class's
// module only when it is asked for. Any other name gives None, and from_json then skips the entry.
nb::object constraint_class(nb::handle name) {
    nb::object names = batch::constants().attr("ConstraintName");
    if (name.equal(names.attr("PELLICOT")))
        return batch::batch_module("constraints.pellicot").attr("NumericRangeConstraint");
    if (name.equal(names.attr("CATEGORICAL_DISTRIBUTION_CONSTRAINT")))
        return batch::batch_module("constraints.categorical_distribution_constraint")
            .attr("CategoricalDistributionConstraint");
    if (name.equal(names.attr("CAT_CAT_DISTRIBUTION_CONSTRAINT")))
        return batch::batch_module("constraints.kestiva").attr("CatCatDistributionConstraint");
    if (name.equal(names.attr("CAT_NUM_RANGE_CONSTRAINT")))
        return batch::batch_module("constraints.corbanel").attr("CategoricalNumericRangeConstraint");
    return nb::none();
}

// A fresh set gets a new uuid4 id, which to_json turns into text through batch::text_of. It also
// gets the kVersion string, empty dicts for columns, constraints and user_inputs, and
// summary_stats set to None.
void init(nb::handle self) {
    nb::setattr(self, "id", nb::module_::import_("uuid").attr("uuid4")());
    nb::setattr(self, "version", nb::str(kVersion));
    nb::setattr(self, "columns", nb::dict());
    nb::setattr(self, "constraints", nb::dict());
    nb::setattr(self, "summary_stats", nb::none());
    nb::setattr(self, "user_inputs", nb::dict());
}

// Only a constraint whose constraint_learned is truthy is stored, and any other is dropped without
// an error. Entries are keyed by the constraint's id, so a second constraint with an equal id
// replaces the first.
void add_ctr(nb::handle self, nb::handle ct) {
    if (!host::truthy(ct.attr("constraint_learned"))) return;
    self.attr("constraints")[ct.attr("id")] = ct;
}

// Both deletions go through __delitem__, so an unknown id or name raises KeyError. add_cl keys by
// the column's name, so adding a column with an existing name replaces the stored record.
void del_ctr(nb::handle self, nb::handle id) { self.attr("constraints").attr("__delitem__")(id); }
void add_cl(nb::handle self, nb::handle cl) { self.attr("columns")[cl.attr("name")] = cl; }
void del_cl(nb::handle self, nb::handle name) { self.attr("columns").attr("__delitem__")(name); }

// The constraints whose attribute `attribute` equals `value`, in order.
nb::dict constraints_where(nb::handle self, const char* attribute, nb::handle value) {
    // The result is a new dict in the constraints dict's insertion order. A constraint is kept
    // only when its attribute compares equal to `value`.
    nb::dict out;
    for (auto [id, ct] : nb::borrow<nb::dict>(self.attr("constraints")))
        if (ct.attr(attribute).equal(value)) out[id] = ct;
    return out;
}

// by_kind and by_name take the member's name as a string, resolve it through the batch helpers and
// then filter on the constraint's "kind" or "name" attribute.
nb::dict by_kind(nb::handle self, const char* member) {
    return constraints_where(self, "kind", batch::constraint_kind(member));
}
nb::dict by_name(nb::handle self, const char* member) {
    return constraints_where(self, "name", batch::constraint_name(member));
}

// Both sides are compared after lower(), so "Age" matches a constraint whose columns include
// "AGE". The break adds a constraint only once, even when several of its columns match.
nb::dict constraints_for_column(nb::handle self, nb::handle column) {
    nb::object wanted = column.attr("lower")();
    nb::dict out;
    for (auto [id, ct] : nb::borrow<nb::dict>(self.attr("constraints"))) {
        for (nb::handle c : ct.attr("columns")) {
            if (c.attr("lower")().equal(wanted)) {
                out[id] = ct;
                break;
            }
        }
    }
    return out;
}

nb::object constraints_for_name(nb::handle self, nb::handle name) {
    // Only these four names are recognised. For any other name the result is None, not an empty
    // dict, so callers must tell "unknown name" apart from "no constraints".
    for (const char* member : {"CATEGORICAL_DISTRIBUTION_CONSTRAINT", "PELLICOT", "CAT_NUM_RANGE_CONSTRAINT",
                               "CAT_CAT_DISTRIBUTION_CONSTRAINT"})
        if (name.equal(batch::constraint_name(member))) return by_name(self, member);
    return nb::none();
}

// Columns appear in insertion order. A constraint whose to_json returns None is left out, so the
// document can list fewer constraints than the set holds.
nb::dict to_json(nb::handle self) {
    nb::dict doc;
    doc["id"] = batch::text_of(self.attr("id"));
    doc["version"] = self.attr("version");
    nb::list columns, constraints;
    for (auto [name, column] : nb::borrow<nb::dict>(self.attr("columns"))) columns.append(column.attr("to_json")());
    for (auto [id, ct] : nb::borrow<nb::dict>(self.attr("constraints"))) {
        nb::object json = ct.attr("to_json")();
        if (!json.is_none()) constraints.append(json);
    }
    doc["columns"] = columns;
    doc["constraints"] = constraints;
    doc["user_inputs"] = self.attr("user_inputs");
    return doc;
}

// A list member of the document (an empty list when absent).
nb::list list_member(nb::handle doc, const char* key) {
    // A missing key and an explicit None both give an empty list. Any value that is not a list,
    // including a tuple, raises TypeError naming the key and the value's type.
    nb::object value = doc.attr("get")(key);
    if (value.is_none()) return nb::list();
    if (!PyList_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "the constraint set's \"%s\" must be a list, got %.200s", key,
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return nb::borrow<nb::list>(value);
}

// An entry of the document's lists must be a dictionary holding `key`.
void require_entry(nb::handle entry, const char* list, const char* key, std::size_t position) {
    // `position` is the zero-based index of the entry in its list and is used only for the error
    // messages.
    if (!PyDict_Check(entry.ptr())) {
        PyErr_Format(PyExc_TypeError, "entry %zu of the constraint set's \"%s\" must be a dict, got %.200s", position,
                     list, Py_TYPE(entry.ptr())->tp_name);
        throw nb::python_error();
    }
    if (!nb::borrow<nb::dict>(entry).contains(key)) {
        PyErr_Format(PyExc_KeyError, "entry %zu of the constraint set's \"%s\" has no \"%s\"", position, list, key);
        throw nb::python_error();
    }
}

// Existing columns and constraints are not cleared; entries from the document are added to them,
// and equal names or ids replace what is there. The version must be a str ending in "batch":
// "0.02_batch" passes, while a missing version (default "") or a number raises a plain Exception.
void from_json(nb::handle self, nb::handle json_obj) {
    if (!PyDict_Check(json_obj.ptr())) host::raise_incorrect_type("json_obj", "dict", json_obj);
    nb::object version = json_obj.attr("get")("version", "");
    const bool supported = PyUnicode_Check(version.ptr()) && nb::cast<bool>(version.attr("endswith")("batch"));
    if (!supported) {
        PyErr_SetObject(PyExc_Exception, nb::str("This version of constraints json - {} - is not supported.")
                                              .attr("format")(json_obj.attr("get")("version"))
                                              .ptr());
        throw nb::python_error();
    }
    nb::object user_inputs = json_obj.attr("get")("user_inputs");
    if (!user_inputs.is_none() && !PyDict_Check(user_inputs.ptr()))
        host::raise_incorrect_type("json_obj[\"user_inputs\"]", "dict", user_inputs);
    // Both lists are checked before anything changes.
    nb::list columns = list_member(json_obj, "columns");
    nb::list constraints = list_member(json_obj, "constraints");
    // id and version are copied with get, so an absent id becomes None. Entries are checked one at
    // a time in the loops below, after these attributes are set. An error there stops at that
    // entry, and the entries before it stay added.
    nb::setattr(self, "id", json_obj.attr("get")("id"));
    nb::setattr(self, "version", json_obj.attr("get")("version"));
    nb::setattr(self, "user_inputs", user_inputs.is_none() ? nb::dict() : user_inputs);

    nb::object column_type = batch::constants().attr("ColumnType");
    nb::object column_class = batch::batch_module("constraints.column").attr("DataColumn");
    std::size_t position = 0;
    for (nb::handle entry : columns) {
        require_entry(entry, "columns", "name", position++);
        // The column type is built from the entry's "dtype", which is None when the key is absent.
        // The new DataColumn then reads the rest of the entry through its own from_json.
        nb::object column = column_class(entry["name"], column_type(entry.attr("get")("dtype")));
        column.attr("from_json")(entry);
        add_cl(self, column);
    }
    nb::object constraint_name = batch::constants().attr("ConstraintName");
    position = 0;
    for (nb::handle entry : constraints) {
        require_entry(entry, "constraints", "name", position++);
        // If constraint_class does not map the name, the entry is skipped. If the loaded
        // constraint is not marked learnt, add_ctr drops it.
        nb::object cls = constraint_class(constraint_name(entry["name"]));
        if (cls.is_none()) continue;
        nb::object ct = cls();
        ct.attr("from_json")(entry);
        add_ctr(self, ct);
    }
}

nb::tuple check_violations(nb::handle self, nb::handle payload) {
    nb::module_ pd = nb::module_::import_("pandas");
    if (!nb::isinstance(payload, pd.attr("DataFrame")))
        host::raise_incorrect_type("payload", "pandas.DataFrame", payload);
    nb::dict marks;
    // scoring_id is put in first, so when the payload has one it becomes the first column of the
    // marks frame.
    if (nb::cast<bool>(payload.attr("columns").attr("__contains__")("scoring_id")))
        marks["scoring_id"] = payload["scoring_id"].attr("to_numpy")();
    nb::dict violations;
    for (auto [id, ct] : nb::borrow<nb::dict>(self.attr("constraints"))) {
        // Each constraint returns a pair. Item 0 holds per-row marks, stored as a numpy array
        // under the constraint's id. Item 1 is merged into violations with dict.update, so a later
        // constraint overwrites equal keys.
        nb::object checked = ct.attr("check_violations")(payload);
        marks[id] = checked[0].attr("to_numpy")();
        violations.attr("update")(checked[1]);
    }
    // The frame is built on the payload's index, so each row of marks lines up with its payload
    // row.
    nb::object result = pd.attr("DataFrame")(marks, "index"_a = payload.attr("index"));
    return nb::make_tuple(result, violations);
}

// All of the Spark work is done by batch_module("spark_check").check_spark, which is given the set
// itself and the frame.
nb::object check_spark(nb::handle self, nb::handle frame) {
    return batch::batch_module("spark_check").attr("check_spark")(self, frame);
}

}  // namespace

// The module publishes VERSION and re-exports the three constant types from batch::constants, so
// callers can reach them through this module.
NB_MODULE(entity, m) {
    m.doc() = "The batch constraint set.";
    m.attr("VERSION") = kVersion;
    nb::object constants = batch::constants();
    m.attr("ColumnType") = constants.attr("ColumnType");
    m.attr("ConstraintKind") = constants.attr("ConstraintKind");
    m.attr("ConstraintName") = constants.attr("ConstraintName");

    // dynamic_attr lets init and the methods keep every field as an instance attribute. The
    // .none() arguments let None reach the functions, whose own checks then reject it or pass it
    // on.
    host::def_init(nb::class_<DataConstraintSetObject>(
                       m, "DataConstraintSet", nb::dynamic_attr(),
                       "Holds all statistical data constraints of a structured data set; the constraints "
                       "are instances of DataConstraint. It also holds the information of all the "
                       "columns of the data set."),
                   &init)
        .def("add_ctr", &add_ctr, "ct"_a.none(), "Adds a constraint to the constraint-set")
        .def("del_ctr", &del_ctr, "id"_a.none(), "Deletes a constraint from the constraint-set")
        .def("add_cl", &add_cl, "cl"_a.none(), "Adds column information to constraint-set")
        .def("del_cl", &del_cl, "name"_a.none(), "Deletes column information from the constraint-set")
        .def("single_column_constraints", [](nb::handle s) { return by_kind(s, "SINGLE_COLUMN"); },
             "The single-column constraints, id -> constraint, in order.")
        .def("two_column_constraints", [](nb::handle s) { return by_kind(s, "TWO_COLUMN"); },
             "The two-column constraints, id -> constraint, in order.")
        .def("get_categorical_distribution_constraints",
             [](nb::handle s) { return by_name(s, "CATEGORICAL_DISTRIBUTION_CONSTRAINT"); },
             "The categorical distribution constraints, in order.")
        .def("get_pellicots", [](nb::handle s) { return by_name(s, "PELLICOT"); },
             "The numeric range constraints, in order.")
        .def("get_kestivas", [](nb::handle s) { return by_name(s, "CAT_CAT_DISTRIBUTION_CONSTRAINT"); },
             "The categorical-categorical distribution constraints, in order.")
        .def("get_corbanels", [](nb::handle s) { return by_name(s, "CAT_NUM_RANGE_CONSTRAINT"); },
             "The categorical-numeric range constraints, in order.")
        .def("get_constraints_for_column", &constraints_for_column, "column"_a.none(),
             "The constraints over the named column (names compared without case), in order.")
        .def("get_constraints_for_name", &constraints_for_name, "name"_a.none(),
             "The constraints of one of the four batch names, or None for any other name.")
        .def("to_json", &to_json, "The set's document: id, version, columns, constraints, user_inputs.")
        .def("from_json", &from_json, "json_obj"_a.none(),
             "Adds the columns and constraints of a document whose version ends with \"batch\".")
        .def("check_violations", &check_violations, "payload"_a.none(),
             "Checks a pandas payload against every constraint. Returns (marks, violations): a "
             "frame with the payload's index, its \"scoring_id\" (when it has one) and one boolean "
             "column per constraint, named by its id; and the violation-info records of the "
             "violated constraints, merged in constraint order.")
        .def("check_spark", &check_spark, "frame"_a.none(),
             "Checks a Spark payload partition by partition (mapInPandas) and returns a Spark frame "
             "of the same marks.");
}
