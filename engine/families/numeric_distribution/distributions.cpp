/*
 * Fits five two-parameter families to a numeric sample and evaluates their quantiles through
 * Boost.Math. The public entry points check the tail probability, give up on samples with fewer
 * than two values or any non-finite value, and sort a copy. fit_sorted then estimates parameters
 * (Newton iterations for the gamma shape), scores them with log_likelihood and attaches the
 * central interval. The Kolmogorov-Smirnov distance is added afterwards, only for the fit that is
 * returned. with_distribution maps a family name and named parameters onto a Boost distribution
 * object used by ks_statistic and the quantile code.
 */
#include "families/numeric_distribution/distributions.hpp"
#include "engine/sorting.hpp"

#include <algorithm>
#include <boost/math/distributions/exponential.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/uniform.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <cmath>
#include <stdexcept>

namespace engine {
namespace {

using Parameters = std::vector<std::pair<std::string, double>>;

// Bad arguments become C++ exceptions, never errno or silent NaN.
using Policy = boost::math::policies::policy<>;

// Kolmogorov-Smirnov distance is evaluated at no more than this many order
// statistics; beyond it the distance changes by less than 1 / kKsPoints.
// It describes a fit and chooses nothing, so this precision is plenty.
constexpr std::size_t kKsPoints = 2000;

struct Moments {
    double mean = 0.0;
    double std = 0.0;  // maximum-likelihood (divides by n)
};

// Computed on the values scaled by a power of two (which is exact), so that
// neither the sum nor the squares overflow near the largest double or vanish
// near the smallest.
Moments moments(std::span<const double> values) {
    // Scaling by 2^-exponent brings every |v| to at most 1: a largest of 6 is 0.75 x 2^3, so
    // exponent is 3 and values are divided by 8; an all-zero sample keeps exponent 0.
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::abs(v));
    int exponent = 0;
    std::frexp(largest, &exponent);
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += std::ldexp(v, -exponent);
    // Callers pass at least two values, so n is never zero here.
    const double mean = sum / n;
    double sq = 0.0;
    for (double v : values) {
        const double d = std::ldexp(v, -exponent) - mean;
        sq += d * d;
    }
    return {std::ldexp(mean, exponent), std::ldexp(std::sqrt(sq / n), exponent)};
}

// Parameters are found by name, so their order in the list does not matter; the first matching
// entry wins, and a missing one throws std::invalid_argument.
double parameter(const Parameters& params, const char* key) {
    for (const auto& [name, value] : params)
        if (name == key) return value;
    throw std::invalid_argument(std::string("distribution parameter '") + key + "' is missing");
}

// Builds the Boost distribution for a family and returns what use computes from it; an unknown
// name throws std::invalid_argument, and Boost throws std::domain_error for parameter values it
// rejects.
template <class F>
double with_distribution(const std::string& family, const Parameters& params, F&& use) {
    if (family == "normal")
        return use(boost::math::normal_distribution<double, Policy>(parameter(params, "mean"),
                                                                     parameter(params, "std")));
    if (family == "lognormal")
        return use(boost::math::lognormal_distribution<double, Policy>(
            parameter(params, "mu"), parameter(params, "sigma")));
    if (family == "exponential") {
        const double loc = parameter(params, "loc");
        const double scale = parameter(params, "scale");
        // Boost checks the rate only; the shift is ours to check.
        if (!std::isfinite(loc)) throw std::domain_error("exponential location must be finite");
        // Boost's exponential takes a rate, so the scale is inverted and the location is handed to
        // use as a second argument; a zero, negative, NaN or infinite scale gives a rate Boost
        // rejects.
        return use(boost::math::exponential_distribution<double, Policy>(1.0 / scale), loc);
    }
    if (family == "uniform")
        return use(boost::math::uniform_distribution<double, Policy>(parameter(params, "low"),
                                                                      parameter(params, "high")));
    if (family == "gamma")
        return use(boost::math::gamma_distribution<double, Policy>(parameter(params, "shape"),
                                                                    parameter(params, "scale")));
    throw std::invalid_argument("unknown distribution family '" + family + "'");
}

// The shifted exponential is the only family with a location; the others
// ignore the second argument.
struct Quantile {
    double p;
    template <class D>
    double operator()(const D& d, double loc = 0.0) const {
        return loc + boost::math::quantile(d, p);
    }
};

double ks_statistic(const std::string& family, const Parameters& params,
                    std::span<const double> sorted) {
    // Built once: the distribution's cdf at every checked point.
    return with_distribution(family, params, [sorted](const auto& d, double loc = 0.0) {
        // boost::math::range gives the support's ends; points at or past them map straight to 0 or
        // 1 without calling Boost's cdf.
        const auto [low, high] = boost::math::range(d);
        auto cdf = [&](double x) {
            const double shifted = x - loc;
            if (shifted <= low) return 0.0;
            if (shifted >= high) return 1.0;
            return boost::math::cdf(d, shifted);
        };
        const std::size_t n = sorted.size();
        // Up to n = 3999 the step is 1 and every order statistic is checked; for n = 100006 it is
        // 50, so about 2001 points are checked.
        const std::size_t step = std::max<std::size_t>(1, n / kKsPoints);
        const double dn = static_cast<double>(n);
        double distance = 0.0;
        for (std::size_t i = 0; i < n; i += step) {
            const double f = cdf(sorted[i]);
            // At the i-th order statistic the empirical CDF steps from i/n to (i+1)/n, so the
            // distance there is the larger gap between F and either side of the step.
            distance = std::max({distance, f - static_cast<double>(i) / dn,
                                 static_cast<double>(i + 1) / dn - f});
        }
        // The largest value is always checked, whatever the step.
        const double f_last = cdf(sorted[n - 1]);
        return std::max({distance, f_last - (dn - 1.0) / dn, 1.0 - f_last});
    });
}

// Sum of log densities of the sample; -inf when a value lies outside the support.
double log_likelihood(const std::string& family, const Parameters& params,
                      std::span<const double> values) {
    constexpr double half_log_two_pi = 0.91893853320467274178;
    double sum = 0.0;
    if (family == "normal" || family == "lognormal") {
        const bool log_scale = family == "lognormal";
        const double mu = parameter(params, log_scale ? "mu" : "mean");
        const double sigma = parameter(params, log_scale ? "sigma" : "std");
        for (double v : values) {
            // For the log-normal the normal density is applied to log v, and the extra - x term is
            // the log of the density's 1/v factor.
            const double x = log_scale ? std::log(v) : v;
            sum += -half_log_two_pi - std::log(sigma) - (x - mu) * (x - mu) / (2 * sigma * sigma) -
                   (log_scale ? x : 0.0);
        }
        return sum;
    }
    if (family == "exponential") {
        const double loc = parameter(params, "loc"), scale = parameter(params, "scale");
        for (double v : values) {
            // One value below the location has zero density, so the whole sample's log-likelihood
            // is -inf.
            if (v < loc) return -INFINITY;
            sum += -std::log(scale) - (v - loc) / scale;
        }
        return sum;
    }
    if (family == "uniform") {
        const double low = parameter(params, "low"), high = parameter(params, "high");
        for (double v : values)
            if (v < low || v > high) return -INFINITY;
        // The density is 1/(high - low) on the closed interval, so n values contribute -n log(high
        // - low).
        return -static_cast<double>(values.size()) * std::log(high - low);
    }
    if (family == "gamma") {
        const double k = parameter(params, "shape"), theta = parameter(params, "scale");
        // The terms that do not depend on the value are computed once.
        const double constant = -k * std::log(theta) - std::lgamma(k);
        for (double v : values) sum += (k - 1) * std::log(v) - v / theta + constant;
        return sum;
    }
    throw std::invalid_argument("unknown distribution family '" + family + "'");
}

// Parameters come out in the order they are reported; nullopt means the family cannot describe the
// sample.
std::optional<Parameters> estimate(const std::string& family, std::span<const double> values) {
    const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
    const double lo = *lo_it, hi = *hi_it;
    // 0.0 and -0.0 compare equal, so zeros of both signs also count as a constant sample.
    if (!(lo < hi)) return std::nullopt;  // constant sample: no spread to describe
    if (family == "normal") {
        const Moments m = moments(values);
        if (!(m.std > 0.0)) return std::nullopt;  // the spread rounds to 0 (subnormal values)
        return Parameters{{"mean", m.mean}, {"std", m.std}};
    }
    if (family == "uniform") {
        // A width beyond the largest double has no density to speak of.
        if (!std::isfinite(hi - lo)) return std::nullopt;
        // The uniform likelihood is highest for the narrowest interval holding every value, which
        // is [min, max].
        return Parameters{{"low", lo}, {"high", hi}};
    }
    if (family == "exponential") {
        // Location is the minimum and scale the mean excess over it: {2, 3, 4} gives loc 2 and
        // scale 1.
        const double scale = moments(values).mean - lo;
        // The distribution is evaluated through its rate, 1 / scale.
        if (!(scale > 0.0) || !std::isfinite(1.0 / scale)) return std::nullopt;
        return Parameters{{"loc", lo}, {"scale", scale}};
    }
    if (lo <= 0.0) return std::nullopt;  // log-normal and gamma need positive values
    // Only log-normal and gamma remain here, and both work on the logs of the values.
    const double n = static_cast<double>(values.size());
    double sum_log = 0.0;
    for (double v : values) sum_log += std::log(v);
    const double mean_log = sum_log / n;
    if (family == "lognormal") {
        double sq = 0.0;
        for (double v : values) sq += (std::log(v) - mean_log) * (std::log(v) - mean_log);
        // Dividing by n gives the maximum-likelihood spread of the logs.
        const double sigma = std::sqrt(sq / n);
        if (!(sigma > 0.0)) return std::nullopt;
        return Parameters{{"mu", mean_log}, {"sigma", sigma}};
    }
    if (family == "gamma") {
        // Maximum likelihood for the shape: Minka's starting point, then Newton steps.
        const double mean = moments(values).mean;
        // s is the log of the arithmetic mean minus the mean log; in exact arithmetic it is
        // positive for any non-constant sample, so a non-positive value comes only from rounding.
        const double s = std::log(mean) - mean_log;
        if (!(s > 0.0) || !std::isfinite(s)) return std::nullopt;
        double k = (3.0 - s + std::sqrt((s - 3.0) * (s - 3.0) + 24.0 * s)) / (12.0 * s);
        for (int i = 0; i < 50; ++i) {
            // Newton's method on log k - digamma(k) = s, whose derivative in k is 1/k -
            // trigamma(k); at most 50 steps, stopping once a step is below 1e-12 of k.
            const double step = (std::log(k) - boost::math::digamma(k) - s) /
                                (1.0 / k - boost::math::trigamma(k));
            const double next = k - step;
            // A step that would make k zero or negative halves k instead, keeping it positive.
            k = next > 0.0 ? next : k / 2.0;
            if (std::abs(step) < 1e-12 * k) break;
        }
        // The gamma mean is shape x scale, so the scale follows from the shape.
        const double scale = mean / k;
        if (!(k > 0.0) || !std::isfinite(k) || !(scale > 0.0)) return std::nullopt;
        return Parameters{{"shape", k}, {"scale", scale}};
    }
    throw std::invalid_argument("unknown distribution family '" + family + "'");
}

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Leaves ks_statistic at 0; callers compute it only for the fit they return. Any non-finite
// parameter makes the family unfit.
std::optional<DistributionFit> fit_sorted(const std::string& family,
                                          std::span<const double> sorted,
                                          double tail_probability) {
    auto params = estimate(family, sorted);
    if (!params) return std::nullopt;
    for (const auto& [name, value] : *params)
        if (!std::isfinite(value)) return std::nullopt;
    DistributionFit fit;
    fit.name = family;
    fit.parameters = std::move(*params);
    fit.log_likelihood = log_likelihood(family, fit.parameters, sorted);
    fit.tail_probability = tail_probability;
    std::tie(fit.lower, fit.upper) = central_interval(family, fit.parameters, tail_probability);
    return fit;
}

void check_tail(double tail_probability) {
    // NaN fails both comparisons, so it is rejected along with 0, 1 and anything outside.
    if (!(tail_probability > 0.0 && tail_probability < 1.0))
        throw std::invalid_argument("tail probability must lie strictly between 0 and 1");
}

}  // namespace

const std::vector<std::string>& distribution_families() {
    // A function-local static built on first use; best_distribution's strict comparison keeps the
    // earlier family on a tie, which is what gives this order its meaning.
    static const std::vector<std::string> families{"normal", "lognormal", "exponential", "uniform",
                                                   "gamma"};
    return families;
}

std::optional<DistributionFit> fit_distribution(const std::string& family,
                                                std::span<const double> values,
                                                double tail_probability) {
    // Tail and family are checked before the sample, so they throw even for an empty sample.
    check_tail(tail_probability);
    if (std::find(distribution_families().begin(), distribution_families().end(), family) ==
        distribution_families().end())
        throw std::invalid_argument("unknown distribution family '" + family + "'");
    // Fewer than two values, or any infinity or NaN, leaves every family unfit.
    if (values.size() < 2 || !all_finite(values)) return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    // The Kolmogorov-Smirnov distance needs the values in ascending order.
    sort_ascending(sorted);
    auto fit = fit_sorted(family, sorted, tail_probability);
    if (fit) fit->ks_statistic = ks_statistic(family, fit->parameters, sorted);
    return fit;
}

std::optional<DistributionFit> best_distribution(std::span<const double> values,
                                                 double tail_probability) {
    check_tail(tail_probability);
    if (values.size() < 2 || !all_finite(values)) return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    sort_ascending(sorted);
    std::optional<DistributionFit> best;
    std::vector<CandidateFit> candidates;
    std::vector<std::string> unfit;
    // Every family is fitted on the same sorted copy; a family without parameters or with a
    // non-finite log-likelihood goes to unfit, the rest become candidates.
    for (const auto& family : distribution_families()) {
        auto fit = fit_sorted(family, sorted, tail_probability);
        if (!fit || !std::isfinite(fit->log_likelihood)) {
            unfit.push_back(family);
            continue;
        }
        candidates.push_back({family, fit->log_likelihood});
        // Strictly greater: on equal likelihood the family earlier in distribution_families stays
        // best.
        if (!best || fit->log_likelihood > best->log_likelihood) best = std::move(fit);
    }
    if (best) {
        // The distance is reported, not used to choose: only the winner needs it.
        best->ks_statistic = ks_statistic(best->name, best->parameters, sorted);
        best->candidates = std::move(candidates);
        best->unfit = std::move(unfit);
    }
    return best;
}

double distribution_quantile(const std::string& family, const Parameters& parameters, double p) {
    // A NaN p fails this check and throws.
    if (!(p >= 0.0 && p <= 1.0))
        throw std::invalid_argument("probability must lie between 0 and 1");
    try {
        return with_distribution(family, parameters, Quantile{p});
    } catch (const std::domain_error& e) {
        throw std::invalid_argument(std::string("invalid distribution parameters: ") + e.what());
    } catch (const std::overflow_error&) {
        return p < 0.5 ? -INFINITY : INFINITY;
    } catch (const std::runtime_error& e) {
        // Boost's series that do not converge for extreme parameters.
        throw std::invalid_argument("the " + family +
                                    " quantile cannot be computed for these parameters: " + e.what());
    }
}

std::pair<double, double> central_interval(const std::string& family,
                                           const Parameters& parameters,
                                           double tail_probability) {
    check_tail(tail_probability);
    // Half the tail goes to each side: a tail of 0.05 asks for the 0.025 and 0.975 quantiles.
    return {distribution_quantile(family, parameters, tail_probability / 2.0),
            distribution_quantile(family, parameters, 1.0 - tail_probability / 2.0)};
}

}  // namespace engine
