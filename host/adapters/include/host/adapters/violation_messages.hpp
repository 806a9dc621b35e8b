// The catalogue of violation messages, by code, that both the service-side
// and the batch-side constraint bases format their violation records with.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "host/runtime/errors.hpp"

namespace host {
namespace nb = nanobind;

inline constexpr std::pair<const char*, const char*> kViolationMessages[] = {
    {"ZULDD9001E", "The values of the {0} and {1} features rarely occur together."},
    {"ZULDD9002E", "The {0} feature value falls outside of the training data distribution."},
    {"ZULDD9003E", "The {0} feature values are typically between the range of {1}."},
    {"ZULDD9004E",
     "For the {0} feature the value of {1} feature falls outside of the training data "
     "distribution."},
    {"ZULDD9005E",
     "For the {0} feature the value of the {1} feature is outside of its typical value ranges."},
    {"ZULDD9006E", "The {0} feature value is unexpected."},
    {"ZULDD9007E",
     "The {0} and {1} feature values are causing a drop in accuracy. The {0} feature has a large "
     "impact on drift. The {1} feature has some impact on drift. The feature values are similar "
     "to those in the training data, but the model is known to provide incorrect predictions for "
     "similar transactions in the training data."},
    {"ZULDD9008E",
     "Review the {0} and {1} feature values to determine why the model may be providing "
     "incorrect predictions. Supplement the training data with similar records with corrected "
     "predictions and retrain the model."},
    {"ZULDD9009E",
     "The {0} and {1} feature values are unexpected compared to the training data. The feature "
     "values exhibit the following inconsistencies."},
    {"ZULDD9010E",
     "These transactions are not causing drift so no action may be needed. Review the {0} and "
     "{1} features to determine why their values are not consistent with the training data. If "
     "a value is unexpected, a data entry or data processing problem may exist or the type of "
     "data the model is processing may be slowly changing."},
};

inline nb::dict violation_message_catalogue() {
    nb::dict messages;
    for (const auto& [code, text] : kViolationMessages) messages[code] = text;
    return messages;
}

// The violation-info record {id: {name, code, parameters, columns, message}}
// of a constraint, its message the code's template formatted with the
// parameters. A code not in the catalogue is a ValueError when
// `refuse_unknown_code`; otherwise formatting fails on the missing template.
inline nb::dict violation_info(nb::handle self, nb::handle code, nb::handle parameters, bool refuse_unknown_code) {
    require_exact_type(code, &PyUnicode_Type, "code");
    require_exact_type(parameters, &PyList_Type, "parameters");
    nb::object text = violation_message_catalogue().attr("get")(code);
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
