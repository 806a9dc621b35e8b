// The drift configuration of a DriftTrainer: the drift_detection_input
// dictionary read into records, each key once, with its default. The defaults
// are written here only; the trainer's method defaults use them too.
#pragma once

#include <nanobind/nanobind.h>

#include "families/categorical_distribution/categorical_distribution.hpp"

namespace drift_configuration {
namespace nb = nanobind;

inline constexpr bool kOptimise = true;
inline constexpr int kBatchSize = 5000;
inline constexpr bool kCheckQuality = true;
inline constexpr double kQualityThreshold = 0.3;
inline constexpr int kTwoColumnLearnerLimit = 200;
inline constexpr double kCategoricalUniqueThreshold = engine::categorical_distribution::kUniqueThreshold;

// mapping.get(key, fallback): a mapping that is not a dictionary fails as the
// host's lookup fails.
inline nb::object get(nb::handle mapping, const char* key, nb::handle fallback) {
    return mapping.attr("get")(key, fallback);
}

// False for the raw values that mean "off" (compared by equality, in order);
// True for anything else, None included.
inline bool quality_check_wanted(nb::handle raw) {
    for (nb::object off : {nb::object(nb::bool_(false)), nb::object(nb::str("false")),
                           nb::object(nb::str("False")), nb::object(nb::int_(0))})
        if (raw.equal(off)) return false;
    return true;
}

// The problem type and the columns, which validation judges.
struct Columns {
    nb::object problem_type, label_column, feature_columns, categorical_columns;

    static Columns read(nb::handle input) {
        return {get(input, "problem_type", nb::none()), get(input, "label_column", nb::none()),
                get(input, "feature_columns", nb::none()), get(input, "categorical_columns", nb::none())};
    }
};

// The "model_drift" entry.
struct ModelDrift {
    nb::object optimise, score, batch_size;
    bool check_for_ddm_quality;
    nb::object ddm_quality_check_threshold;

    static ModelDrift read(nb::handle input) {
        nb::object entry = get(input, "model_drift", nb::dict());
        return {get(entry, "optimise", nb::bool_(kOptimise)), get(entry, "score", nb::none()),
                get(entry, "batch_size", nb::int_(kBatchSize)),
                quality_check_wanted(get(entry, "check_for_ddm_quality", nb::none())),
                get(entry, "ddm_quality_check_threshold", nb::float_(kQualityThreshold))};
    }
};

// The "data_drift" entry.
struct DataDrift {
    nb::object two_column_learner_limit, categorical_unique_threshold, user_overrides;

    static DataDrift read(nb::handle input) {
        nb::object entry = get(input, "data_drift", nb::dict());
        return {get(entry, "two_column_learner_limit", nb::int_(kTwoColumnLearnerLimit)),
                get(entry, "categorical_unique_threshold", nb::float_(kCategoricalUniqueThreshold)),
                get(entry, "user_overrides", nb::list())};
    }
};

}  // namespace drift_configuration
