// The catalogue of violation messages, by code, that both the service-side
// and the batch-side constraint bases format their violation records with.
#pragma once

#include <nanobind/nanobind.h>

#include "host/runtime/errors.hpp"

namespace host {
namespace nb = nanobind;

// Each violation code, named after what it reports. The catalogue below and
// every constraint read the codes from here; Python reads them as attributes
// of the constraint base modules (publish_violation_codes).
namespace violation_code {
inline constexpr const char kRareCombination[] = "ZULDD9001E";
inline constexpr const char kDistributionOutlier[] = "ZULDD9002E";
inline constexpr const char kOutsideRanges[] = "ZULDD9003E";
inline constexpr const char kCategoryDistributionOutlier[] = "ZULDD9004E";
inline constexpr const char kOutsideCategoryRanges[] = "ZULDD9005E";
inline constexpr const char kUnexpectedValue[] = "ZULDD9006E";
inline constexpr const char kAccuracyDrop[] = "ZULDD9007E";
inline constexpr const char kAccuracyDropAdvice[] = "ZULDD9008E";
inline constexpr const char kInconsistentValues[] = "ZULDD9009E";
inline constexpr const char kInconsistentValuesAdvice[] = "ZULDD9010E";
}  // namespace violation_code

struct ViolationMessage {
    const char* python_name;  // the module attribute that holds the code
    const char* code;
    const char* text;  // the template, {0} and {1} the parameters
};

inline constexpr ViolationMessage kViolationMessages[] = {
    {"RARE_COMBINATION", violation_code::kRareCombination,
     "The values of the {0} and {1} features rarely occur together."},
    {"DISTRIBUTION_OUTLIER", violation_code::kDistributionOutlier,
     "The {0} feature value falls outside of the training data distribution."},
    {"OUTSIDE_RANGES", violation_code::kOutsideRanges,
     "The {0} feature values are typically between the range of {1}."},
    {"CATEGORY_DISTRIBUTION_OUTLIER", violation_code::kCategoryDistributionOutlier,
     "For the {0} feature the value of {1} feature falls outside of the training data "
     "distribution."},
    {"OUTSIDE_CATEGORY_RANGES", violation_code::kOutsideCategoryRanges,
     "For the {0} feature the value of the {1} feature is outside of its typical value ranges."},
    {"UNEXPECTED_VALUE", violation_code::kUnexpectedValue, "The {0} feature value is unexpected."},
    {"ACCURACY_DROP", violation_code::kAccuracyDrop,
     "The {0} and {1} feature values are causing a drop in accuracy. The {0} feature has a large "
     "impact on drift. The {1} feature has some impact on drift. The feature values are similar "
     "to those in the training data, but the model is known to provide incorrect predictions for "
     "similar transactions in the training data."},
    {"ACCURACY_DROP_ADVICE", violation_code::kAccuracyDropAdvice,
     "Review the {0} and {1} feature values to determine why the model may be providing "
     "incorrect predictions. Supplement the training data with similar records with corrected "
     "predictions and retrain the model."},
    {"INCONSISTENT_VALUES", violation_code::kInconsistentValues,
     "The {0} and {1} feature values are unexpected compared to the training data. The feature "
     "values exhibit the following inconsistencies."},
    {"INCONSISTENT_VALUES_ADVICE", violation_code::kInconsistentValuesAdvice,
     "These transactions are not causing drift so no action may be needed. Review the {0} and "
     "{1} features to determine why their values are not consistent with the training data. If "
     "a value is unexpected, a data entry or data processing problem may exist or the type of "
     "data the model is processing may be slowly changing."},
};

inline nb::dict violation_message_catalogue() {
    nb::dict messages;
    for (const auto& message : kViolationMessages) messages[message.code] = message.text;
    return messages;
}

// The template of `code` (a str), or None when the catalogue has no such code.
inline nb::object message_template(nb::handle code) {
    for (const auto& message : kViolationMessages)
        if (PyUnicode_CompareWithASCIIString(code.ptr(), message.code) == 0) return nb::str(message.text);
    return nb::none();
}

// Sets each code as an attribute of `m` under its Python name, and the
// catalogue {code: template} as VIOLATION_MESSAGES.
inline void publish_violation_codes(nb::module_& m) {
    for (const auto& message : kViolationMessages) m.attr(message.python_name) = message.code;
    m.attr("VIOLATION_MESSAGES") = violation_message_catalogue();
}

// The violation-info record {id: {name, code, parameters, columns, message}}
// of a constraint, its message the code's template formatted with the
// parameters. A code not in the catalogue is a ValueError when
// `refuse_unknown_code`; otherwise formatting fails on the missing template.
inline nb::dict violation_info(nb::handle self, nb::handle code, nb::handle parameters, bool refuse_unknown_code) {
    require_exact_type(code, &PyUnicode_Type, "code");
    require_exact_type(parameters, &PyList_Type, "parameters");
    nb::object text = message_template(code);
    if (refuse_unknown_code && text.is_none()) raise_with(PyExc_ValueError, "unknown violation code");
    nb::dict record;
    record["name"] = self.attr("name").attr("value");
    record["code"] = code;
    record["parameters"] = parameters;
    record["columns"] = self.attr("columns");
    record["message"] = text.attr("format")(*nb::borrow<nb::list>(parameters));
    nb::dict info;
    info[self.attr("id")] = record;
    return info;
}

}  // namespace host
