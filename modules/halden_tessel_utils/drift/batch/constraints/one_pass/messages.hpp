// The learner's log lines: the module logger, messages formatted with
// "{}" placeholders, time stamps as the local time in ISO 8601 text.
#pragma once

#include <nanobind/nanobind.h>

namespace one_pass {
namespace nb = nanobind;

inline nb::object logger() {
    return nb::module_::import_("halden_tessel_utils.drift.batch.constraints.quillmer").attr("logger");
}

inline nb::object time_stamp() {
    return nb::module_::import_("datetime").attr("datetime").attr("now")().attr("isoformat")();
}

// logger.info(template.format(time stamp)), the stamp taken now.
inline void log_stamped(nb::handle log, const char* text) {
    log.attr("info")(nb::str(text).attr("format")(time_stamp()));
}

}  // namespace one_pass
