// CorrelationUtils: finds the columns that act as proxies of a protected
// attribute, from a small Spark ML model that predicts the attribute from the
// other features (a logistic regression for a text or boolean attribute, a
// linear regression otherwise) and the relative weights of its coefficients.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <vector>

#include "fairness/indirect_bias.hpp"
#include "host/runtime/truthy.hpp"
#include "support.hpp"

namespace brenthaw {
namespace nb = nanobind;
using namespace nb::literals;
using namespace indirect_bias;
namespace engine_ib = engine::indirect_bias;

// Each function reads its logger, constants, thresholds and Spark ML classes from this table by
// name when it runs, not when the header is included.
inline host::ModuleGlobals globals;

// Copies any iterable into a Python list so it can be indexed by position and joined to another
// list with `+`.
inline nb::list as_list(nb::handle iterable) { return nb::list(iterable); }

// The coefficients as numbers, one per training feature.
inline std::vector<double> coefficient_values(nb::handle coefficients, std::size_t feature_count) {
    std::vector<double> values;
    for (nb::handle coefficient : coefficients) values.push_back(to_double(coefficient));
    // More coefficients than features are refused, because a selected position is later used to
    // index the training features; fewer coefficients pass through.
    if (values.size() > feature_count) {
        PyErr_Format(PyExc_ValueError,
                     "The correlation identification model has %zu coefficients for %zu training features",
                     values.size(), feature_count);
        throw nb::python_error();
    }
    return values;
}

// Runs the whole check for one protected attribute. It projects the feature columns plus the
// attribute, trains the model through `cls` so that a subclass's builder is used, and drops a weak
// model. It then lets the engine pick the features whose coefficient weight passes the single and
// cumulative thresholds. Each early return gives an empty list and skips the final timing log.
inline nb::list find_correlated_attributes(nb::handle cls, nb::handle training_data,
                                           nb::handle model_details, nb::handle protected_attribute) {
    require_dict(model_details, "model_details");
    require_str(protected_attribute, "protected_attribute");
    nb::object logger = globals["logger"];
    log_info(logger, "Identifying correlated attributes for {}", protected_attribute);
    nb::object start = now(globals);
    nb::list correlated;

    nb::object feature_columns = model_details.attr("get")("feature_columns");
    nb::object categorical_columns = model_details.attr("get")("categorical_columns");
    nb::list selected_columns;
    // The protected attribute is appended after the features so the model gets its label column in
    // the same selected frame; `feature_columns` must therefore be a list for the `+` to work.
    selected_columns.append(protected_attribute);
    nb::object selection = training_data.attr("select")(feature_columns + selected_columns);
    // Spark ML cannot fit a model to no row: a failure deep inside the fit
    // would say nothing of the cause, so an empty frame is answered here.
    if (host::truthy(selection.attr("isEmpty")())) {
        log_info(logger,
                 "The training data holds no row. Hence returning empty correlations for the protected "
                 "attribute {}",
                 protected_attribute);
        return correlated;
    }
    nb::object details = cls.attr("build_correlation_identification_model")(
        selection, feature_columns, categorical_columns, protected_attribute);
    nb::object model_type = details.attr("get")("model_type");

    nb::object constants = globals["constants"];
    // A classification model is dropped when its accuracy is below MODEL_ACCURACY_THRESHOLD. A
    // regression model is dropped when its RMSE exceeds the test labels' standard deviation, which
    // is about the error of always predicting the mean. For example, RMSE 3 with deviation 2 gives
    // 1.5 and is rejected, while 0.5 over 2 gives 0.25 and is kept. Any other model type is never
    // rejected.
    const bool rejected =
        model_type.equal(constants.attr("CLASSIFICATION_MODEL_TYPE"))
            ? bool(details.attr("get")("accuracy") < globals["MODEL_ACCURACY_THRESHOLD"])
            : model_type.equal(constants.attr("REGRESSION_MODEL_TYPE")) &&
                  bool(details.attr("get")("normalized_rmse") > nb::int_(1));
    if (rejected) {
        log_info(logger,
                 "The quality of the generated correlation identification model is below threshold. "
                 "Hence returning empty correlations for the protected attribute {}",
                 protected_attribute);
        return correlated;
    }

    // The training features are in coefficient order, categorical first and then numerical, as the
    // assembler built the vector.
    nb::list training_features = as_list(details.attr("get")("training_features"));
    const std::vector<double> coefficients =
        coefficient_values(details.attr("get")("feature_coefficients"), nb::len(training_features));
    engine_ib::CorrelationThresholds thresholds;
    thresholds.single = to_double(globals["CORRELATION_COEFFICIENT_THRESHOLD"]);
    thresholds.cumulative = to_double(globals["CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD"]);
    // The engine returns the chosen positions with their weights, plus a verdict that tells why
    // the result may be empty.
    const engine_ib::CorrelationSelection selection_result =
        engine_call([&] { return engine_ib::select_correlated_features(coefficients, thresholds); });

    // The verdict only chooses a log message; the features are used whatever the verdict, and
    // other verdicts log nothing here.
    switch (selection_result.verdict) {
        case engine_ib::CorrelationVerdict::no_weight:
            log_info(logger,
                     "Every coefficient of the correlation identification model for the protected "
                     "attribute {} is zero, so no feature carries weight",
                     protected_attribute);
            break;
        case engine_ib::CorrelationVerdict::too_few_features:
            log_info(logger,
                     "The correlation identification model for the protected attribute {} has {} "
                     "training feature(s); no feature can stand out from fewer than two",
                     protected_attribute, coefficients.size());
            break;
        default:
            break;
    }
    if (selection_result.features.empty()) {
        log_info(logger, "There are no correlated attributes for protected attribute '{}'",
                 protected_attribute);
    }
    // Each position is below the coefficient count, which `coefficient_values` kept at or below
    // the number of training features, so the index stays inside `training_features`.
    for (const engine_ib::CorrelatedFeature& feature : selection_result.features) {
        nb::dict item;
        item["feature"] = training_features[feature.position];
        item["correlation_value"] = nb::float_(feature.weight);
        correlated.append(item);
    }
    log_info(logger,
             "Time taken to find correlated attributes for the protected attribute {} is {} seconds.",
             protected_attribute, seconds_since(globals, start));
    return correlated;
}

// The model's features in coefficient order: indexed categorical features,
// then the numerical ones in the caller's order.
inline nb::list numerical_features(nb::handle features, nb::handle categorical_features) {
    nb::set categorical(categorical_features);
    nb::set seen;
    nb::list numerical;
    for (nb::handle feature : features) {
        if (categorical.contains(feature) || seen.contains(feature)) continue;
        seen.add(feature);
        numerical.append(feature);
    }
    return numerical;
}

// Spark's StringIndexer refuses boolean columns: the label and categorical
// features of that type are indexed as their text form.
inline nb::object booleans_as_text(nb::handle data, nb::handle columns, nb::handle types) {
    nb::dict casts;
    for (nb::handle column : columns) {
        // A column missing from `types` yields None here and is left uncast.
        nb::object type_name = nb::borrow(types).attr("get")(column);
        if (type_name.equal(nb::str("boolean")))
            casts[column] = globals["F"].attr("col")(column).attr("cast")("string");
    }
    // When nothing needs casting, the frame is handed back as it is and no `withColumns`
    // projection is added.
    return nb::len(casts) == 0 ? nb::borrow(data) : data.attr("withColumns")(casts);
}

// Builds a Spark pipeline of stages in this order: one StringIndexer per categorical feature, a
// label indexer for classification only, a VectorAssembler and a StandardScaler. It fits the
// pipeline on the frame with its boolean columns cast to text. It then trains on a random 80% and
// judges the model on the remaining 20%. The returned dict holds the model type, a quality figure,
// the training features and their coefficients.
inline nb::object build_correlation_identification_model(nb::handle cls, nb::handle data,
                                                         nb::handle features,
                                                         nb::handle categorical_features,
                                                         nb::handle label_column) {
    require_list(features, "features");
    require_list(categorical_features, "categorical_features");
    require_str(label_column, "label_column");
    nb::object logger = globals["logger"];
    nb::object start = now(globals);
    log_info(logger, "Started building correlation identification model for the protected attribute {}",
             label_column);
    nb::dict details;
    nb::list stages;

    nb::object string_indexer = globals["StringIndexer"];
    nb::list indexed;
    for (nb::handle feature : categorical_features) {
        // A feature named `city` is indexed into the column `cityIndex`.
        nb::object output = nb::str("{}Index").format(feature);
        stages.append(string_indexer("inputCol"_a = feature, "outputCol"_a = output));
        indexed.append(output);
    }
    nb::dict types = column_types(data);
    nb::object constants = globals["constants"];
    nb::object label_type = types.attr("get")(label_column);
    // A label whose type is unknown or not text/boolean is treated as numeric and gets a linear
    // regression.
    const bool classification = !label_type.is_none() && is_text_or_boolean(label_type);
    nb::object model_type;
    nb::object label;
    if (classification) {
        model_type = constants.attr("CLASSIFICATION_MODEL_TYPE");
        label = nb::str("encoded_label");
        stages.append(string_indexer("inputCol"_a = label_column, "outputCol"_a = label));
    } else {
        model_type = constants.attr("REGRESSION_MODEL_TYPE");
        label = nb::borrow(label_column);
    }
    details["model_type"] = model_type;

    nb::list numerical = numerical_features(features, categorical_features);
    // Indexed categorical columns come before numerical ones. This order fixes the coefficient
    // positions, and it is repeated for `training_features` at the end.
    stages.append(globals["VectorAssembler"]("inputCols"_a = indexed + numerical,
                                             "outputCol"_a = "vectorized_features"));
    stages.append(globals["StandardScaler"]("inputCol"_a = "vectorized_features", "outputCol"_a = "features"));

    // A copy is taken so that appending the label does not change the caller's categorical list.
    nb::list indexed_columns = nb::list(categorical_features);
    indexed_columns.append(label_column);
    nb::object frame = booleans_as_text(data, indexed_columns, types);
    nb::object pipeline = globals["Pipeline"]("stages"_a = stages).attr("fit")(frame);
    nb::object transformed = pipeline.attr("transform")(frame);

    // `randomSplit` is called without a seed, so the split, and with it the accuracy and
    // coefficients, can differ from run to run.
    nb::list split_weights;
    split_weights.append(0.8);
    split_weights.append(0.2);
    nb::object coefficients;
    if (classification) {
        log_info(logger, "Building logistic regression model to identify correlated attributes for {}",
                 label_column);
        nb::object model = globals["LogisticRegression"]("featuresCol"_a = "features", "labelCol"_a = label,
                                                         "regParam"_a = 0.01);
        nb::list columns;
        columns.append("features");
        columns.append(label);
        nb::object model_data = transformed.attr("select")(columns + as_list(frame.attr("columns")));
        nb::object parts = model_data.attr("randomSplit")(split_weights);
        nb::object fitted = model.attr("fit")(parts[0]);
        details["accuracy"] = fitted.attr("evaluate")(parts[1]).attr("accuracy");
        // The coefficient matrix has one row per class; it is reduced to one value per feature
        // through `cls`, so an override applies.
        coefficients = cls.attr("get_aggregate_coefficients")(
            fitted.attr("coefficientMatrix").attr("toArray")());
    } else {
        log_info(logger, "Building linear regression model to identify correlated attributes for {}",
                 label_column);
        nb::object model = globals["LinearRegression"]("featuresCol"_a = "features", "labelCol"_a = label,
                                                       "regParam"_a = 0.3, "elasticNetParam"_a = 0.8);
        nb::object model_data = transformed.attr("select")("features", label);
        nb::object parts = model_data.attr("randomSplit")(split_weights);
        nb::object fitted = model.attr("fit")(parts[0]);
        nb::object rmse = fitted.attr("evaluate")(parts[1]).attr("rootMeanSquaredError");
        nb::object deviation =
            parts[1].attr("select")(globals["F"].attr("stddev")(label)).attr("first")()[0];
        if (deviation.is_none())
            host::raise_with(PyExc_ValueError,
                             "The test part of the data holds fewer than two rows with a label: the "
                             "correlation identification model cannot be judged");
        // A constant test label has zero deviation and scores 0, so such a model is never rejected
        // for its error.
        details["normalized_rmse"] =
            deviation.equal(nb::int_(0)) ? nb::object(nb::int_(0)) : nb::object(rmse / deviation);
        coefficients = fitted.attr("coefficients");
    }
    // The raw categorical names are listed rather than the `…Index` columns, in the same order as
    // the assembled vector.
    details["training_features"] = nb::list(categorical_features) + numerical;
    details["feature_coefficients"] = coefficients;
    log_info(logger,
             "Time taken to build correlation identification model for the protected attribute {} is {} "
             "seconds.",
             label_column, seconds_since(globals, start));
    return details;
}

// Turns the matrix into float64 NumPy rows and lets the engine reduce them column by column. A
// one-dimensional vector is refused rather than read as a single class.
inline nb::list get_aggregate_coefficients(nb::handle, nb::handle coefficient_matrix) {
    nb::object matrix = globals["np"].attr("asarray")(coefficient_matrix, "dtype"_a = "float64");
    if (to_int64(matrix.attr("ndim")) != 2)
        host::raise_with(PyExc_ValueError, "The coefficient matrix must have two dimensions");
    auto rows = nb::cast<std::vector<std::vector<double>>>(matrix.attr("tolist")());
    nb::list sums;
    for (double sum : engine_call([&] { return engine_ib::aggregate_coefficients(rows); }))
        sums.append(nb::float_(sum));
    return sums;
}

// Registers the three functions as classmethods. The arguments accept None so that it reaches each
// function's own checks instead of being refused by the binding layer.
inline void define_correlation_utils(nb::module_& module) {
    nb::object cls = make_class(module, "CorrelationUtils",
                                "Finds the attributes that act as proxies of a protected attribute.");
    def_classmethod(cls, "find_correlated_attributes", &find_correlated_attributes, "cls"_a,
                    "training_data"_a.none(), "model_details"_a.none(), "protected_attribute"_a.none(),
                    "The correlated attributes of the protected attribute: a list of {\"feature\", "
                    "\"correlation_value\"}, highest first; empty when the model is rejected.");
    def_classmethod(cls, "build_correlation_identification_model", &build_correlation_identification_model,
                    "cls"_a, "data"_a.none(), "features"_a.none(), "categorical_features"_a.none(),
                    "label_column"_a.none(),
                    "Trains the model that predicts the protected attribute; returns its details.");
    def_classmethod(cls, "get_aggregate_coefficients", &get_aggregate_coefficients, "cls"_a,
                    "coefficient_matrix"_a.none(),
                    "Per feature, the sum of the absolute coefficients over all classes.");
}

}  // namespace brenthaw
