// Indirect bias on Spark, driver side: the attributes correlated with a
// protected attribute (CorrelationUtils) and the values of those attributes
// that its majority and minority groups hold (MappingUtils).
#include <nanobind/nanobind.h>

#include "correlation_utils.hpp"
#include "mapping_utils.hpp"

namespace nb = nanobind;

NB_MODULE(brenthaw, m) {
    m.doc() = "Correlated attributes of a protected attribute and their majority/minority values.";
    // Binds the shared lookup table to this module, so the utility classes find the names set
    // below.
    brenthaw::globals.bind(m);
    nb::module_ logging = nb::module_::import_("logging");
    m.attr("logging") = logging;
    // A logger named after this module.
    m.attr("logger") = logging.attr("getLogger")(m.attr("__name__"));
    // The thresholds and bin count are published as module attributes for the utility classes to
    // read.
    m.attr("MODEL_ACCURACY_THRESHOLD") = 0.75;
    m.attr("CORRELATION_COEFFICIENT_THRESHOLD") = 0.15;
    m.attr("CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD") = 0.6;
    m.attr("BINS_COUNT") = 10;

    m.attr("np") = nb::module_::import_("numpy");
    // Shared package prefix for the constants, date, get and SQL helpers imported below.
    const char* utils = "halden_tessel_utils.fairness.batch.utils";
    m.attr("constants") = nb::module_::import_((std::string(utils) + ".constants").c_str());
    m.attr("DateUtil") = nb::module_::import_((std::string(utils) + ".date_util").c_str()).attr("DateUtil");
    m.attr("get") = nb::module_::import_((std::string(utils) + ".python_util").c_str()).attr("get");
    m.attr("SQLUtils") = nb::module_::import_((std::string(utils) + ".sql_utils").c_str()).attr("SQLUtils");

    m.attr("F") = nb::module_::import_("pyspark.sql.functions");
    m.attr("Pipeline") = nb::module_::import_("pyspark.ml").attr("Pipeline");
    nb::module_ feature = nb::module_::import_("pyspark.ml.feature");
    // The Spark ML feature transformers are exposed under their own names.
    for (const char* name : {"StringIndexer", "VectorAssembler", "StandardScaler", "QuantileDiscretizer"})
        m.attr(name) = feature.attr(name);
    m.attr("LogisticRegression") = nb::module_::import_("pyspark.ml.classification").attr("LogisticRegression");
    m.attr("LinearRegression") = nb::module_::import_("pyspark.ml.regression").attr("LinearRegression");

    // The two utility classes are defined last, after every name they look up has been published
    // on the module.
    brenthaw::define_correlation_utils(m);
    brenthaw::define_mapping_utils(m);
}
