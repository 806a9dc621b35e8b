// service.core.entity.drift_archive: the one builder of the drift archive,
// which DriftDetectionModel.create_model_tar and DriftTrainer both call.
#include <nanobind/nanobind.h>

#include "drift_archive.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

nb::tuple build(nb::handle model, nb::handle properties, nb::handle constraints_json) {
    drift_archive::Built built = drift_archive::build(model, properties, constraints_json);
    return nb::make_tuple(built.archive, built.properties_buffer);
}

// The properties are copied, so the caller's dictionary stays as it was.
nb::object archive_bytes(nb::handle model, nb::handle properties, nb::handle constraints_json) {
    // dict(properties) makes a shallow copy, so adding "drift_model_version" changes only the
    // copy; None becomes an empty dict, so the properties member is still written.
    nb::handle dict_type(reinterpret_cast<PyObject*>(&PyDict_Type));
    nb::object copied = properties.is_none() ? nb::dict() : dict_type(properties);
    // Only the archive bytes are returned; the properties member's buffer that build also yields
    // is dropped here.
    return drift_archive::build(model, copied, constraints_json).archive;
}

}  // namespace

NB_MODULE(drift_archive, m) {
    m.doc() = "The drift archive: a gzip tar of the drift detection model, its properties and the "
              "data constraints.";
    // The file and member names come from the header so that callers reading the archive use the
    // same strings the builder writes.
    m.attr("ARCHIVE_FILE_NAME") = drift_archive::kFileName;
    m.attr("MODEL_MEMBER") = drift_archive::kModelMember;
    m.attr("PROPERTIES_MEMBER") = drift_archive::kPropertiesMember;
    m.attr("CONSTRAINTS_MEMBER") = drift_archive::kConstraintsMember;
    m.def("archive_bytes", &archive_bytes, "drift_detection_model"_a.none(), "ddm_properties"_a.none(),
          "constraints_json"_a.none(),
          "The bytes of a drift archive (gzip tar) holding the pickled model, the properties with "
          "\"drift_model_version\" added (to a copy) and the constraints JSON; None leaves a member out.");
    // ddm_properties is not marked none-able, so the binding rejects None here: build writes
    // "drift_model_version" straight into the caller's dictionary.
    m.def("build", &build, "drift_detection_model"_a.none(), "ddm_properties"_a,
          "constraints_json"_a.none(),
          "(archive bytes, properties member buffer); ddm_properties, a dictionary, receives "
          "\"drift_model_version\".");
}
