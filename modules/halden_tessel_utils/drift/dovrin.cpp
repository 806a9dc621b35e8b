// DriftTrainer: validates a training frame and its drift configuration, has
// the drift detection model trained and the data constraints learnt, and
// packages both as a gzip tar archive.
#include <nanobind/nanobind.h>

#include "drift_configuration.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/module_globals.hpp"
#include "host/runtime/truthy.hpp"
#include "host/runtime/warnings.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace config = drift_configuration;

namespace {

// Empty placeholder type. The trainer's configuration, flags and results all live as dynamic
// Python attributes.
struct DriftTrainerObject {};

// The same text is stored as ddm_message, copied into ddm_properties when data drift is on, and
// issued as a UserWarning.
constexpr const char* kQualityMessage =
    "The trained drift detection model did not meet quality standards . Drop in accuracy cannot "
    "be detected.";

// The outside components, looked up at call time as a Python module's globals are.
host::ModuleGlobals globals;

// binary and multiclass problems support model drift.
nb::list model_drift_types() {
    nb::list types;
    types.append("binary");
    types.append("multiclass");
    return types;
}

// Data drift supports every model-drift type plus regression.
nb::list data_drift_types() {
    nb::list types = model_drift_types();
    types.append("regression");
    return types;
}

// Uses Python's own `in` test on the container; an error raised during comparison is propagated.
bool contains(nb::handle container, nb::handle value) {
    int found = PySequence_Contains(container.ptr(), value.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

// Fills text's {} with the argument through str.format and raises a plain Exception.
[[noreturn]] void fail(const char* text, nb::handle argument) {
    nb::object message = nb::str(text).attr("format")(argument);
    PyErr_SetObject(PyExc_Exception, message.ptr());
    throw nb::python_error();
}

// The values of `names` that are not in `known`, first occurrences in order.
nb::list missing_from(nb::handle names, nb::handle known) {
    // known is turned into a set once, so every value in both arguments must be hashable. For
    // example, names [a, b, a, c] with known [b] give [a, c].
    nb::set known_set(known);
    nb::set seen;
    nb::list missing;
    for (nb::handle name : names) {
        if (known_set.contains(name) || seen.contains(name)) continue;
        seen.add(name);
        missing.append(name);
    }
    return missing;
}

// The checks run in a fixed order (problem type, label, features, categorical columns), and the
// first failure raises.
void validate_drift_input(nb::handle self, nb::handle training_dataframe, nb::handle input) {
    const config::Columns given = config::Columns::read(input);
    const nb::object& problem_type = given.problem_type;
    if (contains(model_drift_types(), problem_type)) nb::setattr(self, "_enable_model_drift", nb::bool_(true));
    if (contains(data_drift_types(), problem_type)) nb::setattr(self, "_enable_data_drift", nb::bool_(true));
    if (!host::truthy(self.attr("_enable_model_drift")) && !host::truthy(self.attr("_enable_data_drift"))) {
        nb::object message =
            nb::str("Drift detection is not supported for {}. Supported types for model drift are: {}. "
                    "Supported types for data drift are: {}")
                .attr("format")(problem_type, model_drift_types(), data_drift_types());
        PyErr_SetObject(PyExc_Exception, message.ptr());
        throw nb::python_error();
    }

    // The frame's column names, as a list, for membership tests.
    nb::list columns(training_dataframe.attr("columns").attr("values"));
    const nb::object& label_column = given.label_column;
    if (!contains(columns, label_column)) fail("'label_column':{} missing in training data", label_column);

    const nb::object& feature_columns = given.feature_columns;
    // feature_columns must be an actual list with at least one name; a tuple or an empty list is
    // rejected.
    if (!PyList_Check(feature_columns.ptr()) || nb::len(feature_columns) == 0)
        host::raise_with(PyExc_Exception, "'feature_columns should be a non empty list");
    nb::list missing = missing_from(feature_columns, columns);
    if (nb::len(missing) != 0) fail("Feature columns missing in training data.Details:{}", missing);

    const nb::object& categorical_columns = given.categorical_columns;
    // categorical_columns is optional: None ends validation here.
    if (categorical_columns.is_none()) return;
    if (!PyList_Check(categorical_columns.ptr()))
        host::raise_with(PyExc_Exception, "'categorical_columns' should be a list of values");
    // Every categorical column must also be a feature column. For example, features [a, b] with
    // categorical [b, c] fail with Details:['c'].
    nb::list not_features = missing_from(categorical_columns, feature_columns);
    if (nb::len(not_features) != 0)
        fail("'categorical_columns' should be subset of feature columns.Details:{}", not_features);
}

void init(nb::handle self, nb::handle training_dataframe, nb::handle drift_detection_input) {
    if (!PyDict_Check(drift_detection_input.ptr()))
        host::raise_incorrect_type("drift_detection_input", "dict", drift_detection_input);
    nb::handle input = drift_detection_input;
    // enable_drift defaults to True. When it is falsy, only enable_drift is set and the other
    // attributes are never created; run checks the flag first and returns None.
    nb::object enable_drift = config::get(input, "enable_drift", nb::bool_(true));
    nb::setattr(self, "enable_drift", enable_drift);
    if (!host::truthy(enable_drift)) return;

    // The flags are reset to False before validation because validation only ever sets them to
    // True.
    nb::setattr(self, "_enable_model_drift", nb::bool_(false));
    nb::setattr(self, "_enable_data_drift", nb::bool_(false));
    // Called through the instance, so a subclass's _validate_drift_input runs instead.
    self.attr("_validate_drift_input")(training_dataframe, input);

    nb::setattr(self, "training_data_frame", training_dataframe);
    const config::Columns columns = config::Columns::read(input);
    nb::setattr(self, "label_column", columns.label_column);
    nb::setattr(self, "feature_columns", columns.feature_columns);
    nb::setattr(self, "categorical_columns", columns.categorical_columns);
    // The results and messages start as None; later steps fill them in, and has_results tests two
    // of them.
    for (const char* key : {"drift_detection_model", "constraints", "ddm_message", "ddm_properties"})
        nb::setattr(self, key, nb::none());

    const config::ModelDrift model_drift = config::ModelDrift::read(input);
    nb::setattr(self, "optimise", model_drift.optimise);
    nb::setattr(self, "score", model_drift.score);
    nb::setattr(self, "batch_size", model_drift.batch_size);
    // check_for_ddm_quality is stored as a plain bool: false, "false", "False" or 0 switch it off,
    // and anything else, including a missing key, leaves it on.
    nb::setattr(self, "check_for_ddm_quality", nb::bool_(model_drift.check_for_ddm_quality));
    nb::setattr(self, "ddm_quality_check_threshold", model_drift.ddm_quality_check_threshold);

    const config::DataDrift data_drift = config::DataDrift::read(input);
    nb::setattr(self, "two_column_learner_limit", data_drift.two_column_learner_limit);
    nb::setattr(self, "categorical_unique_threshold", data_drift.categorical_unique_threshold);
    nb::setattr(self, "user_overrides", data_drift.user_overrides);
}

void generate_drift_detection_model(nb::handle self, nb::handle score, nb::handle optimise,
                                    nb::handle callback, nb::handle progress_bar, nb::handle batch_size,
                                    nb::handle check_for_ddm_quality, nb::handle threshold) {
    // Does nothing unless validation enabled model drift, or a failed quality check has not yet
    // turned it off.
    if (!host::truthy(self.attr("_enable_model_drift"))) return;
    // The model trains on a copy, so the stored training frame is left as it was for
    // learn_constraints.
    nb::object training_copy = self.attr("training_data_frame").attr("copy")();
    nb::object model = globals["DriftDetectionModel"](
        self.attr("label_column"), self.attr("feature_columns"), self.attr("categorical_columns"));
    nb::setattr(self, "drift_detection_model", model);
    model.attr("generate")(score, training_copy, optimise, callback, progress_bar, batch_size);
    if (!host::truthy(check_for_ddm_quality)) return;

    nb::object client_accuracy = model.attr("base_client_accuracy");
    nb::object predicted_accuracy = model.attr("base_predicted_accuracy");
    // The absolute gap between client and predicted base accuracy. For example, 0.9 vs 0.55 gives
    // 0.35, which exceeds the default 0.3, so the model is dropped; 0.9 vs 0.7 gives 0.2, so it is
    // kept.
    nb::object difference = nb::steal(PyNumber_Absolute((client_accuracy - predicted_accuracy).ptr()));
    if (!difference.is_valid()) throw nb::python_error();
    // Uses Python's > comparison, so a gap exactly equal to the threshold keeps the model.
    if (!(difference > threshold)) return;

    nb::str message(kQualityMessage);
    nb::setattr(self, "ddm_message", message);
    // The properties record is built only when data drift is on. Otherwise ddm_properties stays
    // None until get_archive replaces it with an empty dict.
    if (host::truthy(self.attr("_enable_data_drift"))) {
        nb::dict properties;
        properties["model_drift_enabled"] = "false";
        properties["base_model_accuracy"] = client_accuracy;
        properties["base_predicted_accuracy"] = predicted_accuracy;
        properties["message"] = message;
        nb::setattr(self, "ddm_properties", properties);
    }
    // The model is discarded and model drift turned off, so has_results and the archive then rely
    // on the constraints alone.
    nb::setattr(self, "drift_detection_model", nb::none());
    nb::setattr(self, "_enable_model_drift", nb::bool_(false));
    host::warn(PyExc_UserWarning, kQualityMessage);
}

void learn_constraints(nb::handle self, nb::handle progress_bar, nb::handle two_column_learner_limit,
                       nb::handle categorical_unique_threshold, nb::handle debug, nb::handle user_overrides) {
    // Does nothing unless validation enabled data drift.
    if (!host::truthy(self.attr("_enable_data_drift"))) return;
    nb::object manager = globals["DataConstraintMgr"]();
    nb::object feature_count = nb::int_(nb::len(nb::object(self.attr("feature_columns"))));
    // The two-column learner is enabled only when the feature count is at most the limit. With the
    // default 200, 150 features enable it and 250 do not.
    nb::bool_ enable_two_col_learner(feature_count <= two_column_learner_limit);
    nb::setattr(self, "constraints",
                manager.attr("learn_constraints")(
                    self.attr("training_data_frame"), self.attr("feature_columns"),
                    self.attr("categorical_columns"), progress_bar,
                    "enable_two_col_learner"_a = enable_two_col_learner,
                    "categorical_unique_threshold"_a = categorical_unique_threshold, "debug"_a = debug,
                    "user_overrides"_a = user_overrides));
}

bool has_results(nb::handle self) {
    // True when either result is truthy; both start as None in init.
    return host::truthy(self.attr("drift_detection_model")) || host::truthy(self.attr("constraints"));
}

nb::object constraints_json(nb::handle constraints) {
    // A falsy constraint set is archived as None rather than as JSON.
    return host::truthy(constraints) ? constraints.attr("to_json")() : nb::none();
}

nb::object get_archive(nb::handle self) {
    if (!has_results(self)) return nb::none();
    nb::object model = self.attr("drift_detection_model");
    // A falsy model is normalised to None before being handed to the archive builder.
    if (!host::truthy(model)) model = nb::none();
    if (self.attr("ddm_properties").is_none()) nb::setattr(self, "ddm_properties", nb::dict());
    // build returns a pair: the archive bytes at index 0, and the properties JSON at index 1,
    // which is kept as ddm_properties_json.
    nb::object built = globals["drift_archive"].attr("build")(
        model, self.attr("ddm_properties"), constraints_json(self.attr("constraints")));
    nb::setattr(self, "ddm_properties_json", built[1]);
    return built[0];
}

void create_archive(nb::handle self, nb::handle path_prefix, nb::handle file_name) {
    if (!has_results(self))
        host::raise_with(PyExc_Exception,
                         "Archive creation cannot proceed as drift detection model or constraints json "
                         "does not exist");
    // Unlike get_archive, the stored model and properties are passed as they are; ddm_properties
    // may still be None here.
    globals["DriftDetectionModel"]
        .attr("create_model_tar")(self.attr("drift_detection_model"), constraints_json(self.attr("constraints")),
                                  self.attr("ddm_properties"), path_prefix, file_name);
}

void create_model_tar(nb::handle drift_detection_model, nb::handle constraints, nb::handle path_prefix,
                      nb::handle file_name) {
    // Issued on every call, before the archive file is written.
    host::warn(PyExc_DeprecationWarning,
               "Call to deprecated method. This method will be removed in the next release.");
    globals["DriftDetectionModel"]
        .attr("create_model_tar")(drift_detection_model, constraints_json(constraints), path_prefix, file_name);
}

nb::object run(nb::handle self, nb::handle persist_archive, nb::handle path_prefix, nb::handle file_name,
               nb::handle callback, nb::handle debug, nb::handle progress_bar) {
    // The debug and progress_bar arguments are reduced to booleans before being passed on.
    bool persist = host::truthy(persist_archive);
    nb::bool_ debug_on(host::truthy(debug)), progress(host::truthy(progress_bar));
    // path_prefix and file_name must be exactly str. This is checked even when drift is disabled
    // or the archive is not persisted.
    host::require_exact_type(path_prefix, &PyUnicode_Type, "path_prefix");
    host::require_exact_type(file_name, &PyUnicode_Type, "file_name");
    if (!host::truthy(self.attr("enable_drift"))) return nb::none();

    // The model is trained first and the constraints learnt second, both through the instance so
    // subclass overrides run. Each method returns early on its own flag.
    self.attr("generate_drift_detection_model")(
        "score"_a = self.attr("score"), "batch_size"_a = self.attr("batch_size"),
        "check_for_ddm_quality"_a = self.attr("check_for_ddm_quality"),
        "ddm_quality_check_threshold"_a = self.attr("ddm_quality_check_threshold"),
        "optimise"_a = self.attr("optimise"), "callback"_a = callback, "progress_bar"_a = progress);
    self.attr("learn_constraints")(
        "two_column_learner_limit"_a = self.attr("two_column_learner_limit"),
        "categorical_unique_threshold"_a = self.attr("categorical_unique_threshold"),
        "user_overrides"_a = self.attr("user_overrides"), "debug"_a = debug_on, "progress_bar"_a = progress);
    // Without persist_archive, the archive bytes are returned (None if there are no results).
    // Otherwise the file is written and None is returned.
    if (!persist) return self.attr("get_archive")();
    self.attr("create_archive")("path_prefix"_a = path_prefix, "file_name"_a = file_name);
    return nb::none();
}

}  // namespace

NB_MODULE(dovrin, m) {
    m.doc() = "The drift trainer: drift detection model, data constraints and their archive.";
    // Binds the lookup table to this module, so globals["..."] reads the attributes set below at
    // call time.
    globals.bind(m);
    // The trainer relies on these at call time; importing them here makes a
    // broken installation fail at import. scikit-learn (about a second to
    // import) is imported only when an archive records its version.
    for (const char* name : {"io", "json", "pickle", "tarfile", "warnings"})
        m.attr(name) = nb::module_::import_(name);
    m.attr("DriftDetectionModel") =
        nb::module_::import_("service.core.entity.drift_detection_model").attr("DriftDetectionModel");
    m.attr("DataConstraintMgr") = nb::module_::import_("service.core.constraints.manager").attr("DataConstraintMgr");

    nb::module_ archive = nb::module_::import_("service.core.entity.drift_archive");
    m.attr("drift_archive") = archive;
    m.attr("archive_bytes") = archive.attr("archive_bytes");
    // The archive module's file name is the default file_name for run, create_archive and
    // create_model_tar.
    nb::object default_file_name = archive.attr("ARCHIVE_FILE_NAME");

    host::def_init(nb::class_<DriftTrainerObject>(
                       m, "DriftTrainer", nb::dynamic_attr(),
                       "Wrapper class that validates the input and provides methods to train the "
                       "drift model and archive it. Packaged in the halden_tessel_utils library and "
                       "used in notebooks."),
                   &init, "training_dataframe"_a.none(), "drift_detection_input"_a.none())
        .def("_validate_drift_input", &validate_drift_input, "training_dataframe"_a.none(),
             "drift_detection_input"_a.none(),
             "Checks the problem type, label, feature and categorical columns; raises Exception on "
             "the first failure.")
        .def("generate_drift_detection_model", &generate_drift_detection_model, "score"_a.none(),
             "optimise"_a.none() = config::kOptimise, "callback"_a.none() = nb::none(),
             "progress_bar"_a.none() = true, "batch_size"_a.none() = config::kBatchSize,
             "check_for_ddm_quality"_a.none() = config::kCheckQuality,
             "ddm_quality_check_threshold"_a.none() = config::kQualityThreshold,
             "Trains the drift detection model and drops it, with a warning, when its predicted "
             "accuracy is too far from the client model's.")
        .def("learn_constraints", &learn_constraints, "progress_bar"_a.none() = true,
             "two_column_learner_limit"_a.none() = config::kTwoColumnLearnerLimit,
             "categorical_unique_threshold"_a.none() = config::kCategoricalUniqueThreshold,
             "debug"_a.none() = false, "user_overrides"_a.none() = nb::list(),
             "Learns the data constraints of the training frame.")
        .def("run", &run, "persist_archive"_a.none() = false, "path_prefix"_a.none() = ".",
             "file_name"_a.none() = default_file_name, "callback"_a.none() = nb::none(), "debug"_a.none() = false,
             "progress_bar"_a.none() = true,
             "Trains the model, learns the constraints and returns the archive bytes, or writes the "
             "archive file when persist_archive is true.")
        .def("get_archive", &get_archive,
             "The gzip tar archive of the model, its properties and the constraints, as bytes; None "
             "when there is neither a model nor constraints.")
        .def("create_archive", &create_archive, "path_prefix"_a.none() = ".",
             "file_name"_a.none() = default_file_name,
             "Writes the archive file path_prefix/file_name through DriftDetectionModel.create_model_tar.")
        .def_static("create_model_tar", &create_model_tar, "drift_detection_model"_a.none(),
                    "constraints"_a.none() = nb::none(), "path_prefix"_a.none() = ".",
                    "file_name"_a.none() = default_file_name,
                    "Deprecated: writes the archive file of a model and a constraint set.");
}
