// The drift archive: a gzip tar, built in memory with the host's tarfile, io,
// json and pickle modules so that member headers, format and compression are
// the host tar library's defaults. Its file name and member names are written
// here only; service.core.entity.drift_archive publishes them.
#pragma once

#include <nanobind/nanobind.h>

#include "host/runtime/context.hpp"

namespace drift_archive {
namespace nb = nanobind;
using namespace nb::literals;

inline constexpr const char* kFileName = "drift_detection_model.tar.gz";
inline constexpr const char* kModelMember = "drift_detection_model.pkl";
inline constexpr const char* kPropertiesMember = "ddm_properties.json";
inline constexpr const char* kConstraintsMember = "data_drift_constraints.json";

inline nb::module_ io() { return nb::module_::import_("io"); }

// A buffer holding `obj` as JSON text (indent 4, the host writer's other
// defaults), UTF-8 encoded.
inline nb::object json_buffer(nb::handle obj) {
    nb::object text = nb::module_::import_("json").attr("dumps")(obj, "indent"_a = 4);
    return io().attr("BytesIO")(text.attr("encode")("utf8"));
}

// Adds `buffer`'s whole content under `name` with a fresh header that carries
// only the name and the size.
inline void add_member(nb::handle tar, const char* name, nb::handle buffer) {
    nb::object info = nb::module_::import_("tarfile").attr("TarInfo")("name"_a = name);
    nb::setattr(info, "size", nb::int_(nb::len(buffer.attr("getbuffer")())));
    tar.attr("addfile")("tarinfo"_a = info, "fileobj"_a = buffer);
}

// "scikit-learn-<installed version>".
inline nb::object model_version() {
    nb::object version = nb::module_::import_("sklearn").attr("__version__");
    return nb::str("scikit-learn-{}").attr("format")(version);
}

struct Built {
    nb::object archive;            // the archive's bytes
    nb::object properties_buffer;  // the properties member's buffer
};

// Builds the archive. `properties` is a dictionary: it receives the
// "drift_model_version" entry. `model` and `constraints_json` may be None, and
// their member is then left out.
inline Built build(nb::handle model, nb::handle properties, nb::handle constraints_json) {
    return host::with_context(io().attr("BytesIO")(), [&](nb::handle buffer) {
        nb::object properties_buffer = host::with_context(
            nb::module_::import_("tarfile").attr("open")("fileobj"_a = buffer, "mode"_a = "w:gz"),
            [&](nb::handle tar) {
                if (!model.is_none()) {
                    nb::object pickled = nb::module_::import_("pickle").attr("dumps")(model);
                    add_member(tar, kModelMember, io().attr("BytesIO")(pickled));
                }
                properties["drift_model_version"] = model_version();
                nb::object properties_json = json_buffer(properties);
                add_member(tar, kPropertiesMember, properties_json);
                if (!constraints_json.is_none())
                    add_member(tar, kConstraintsMember, json_buffer(constraints_json));
                return properties_json;
            });
        return Built{buffer.attr("getvalue")(), properties_buffer};
    });
}

}  // namespace drift_archive
