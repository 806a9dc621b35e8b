/*
 * Checks fit_distribution, best_distribution, central_interval and distribution_quantile against
 * seeded random samples, hand-computed Kolmogorov-Smirnov distances, known quantiles and invalid
 * or extreme inputs. Samples come from std:: random distributions driven by a seeded mt19937_64,
 * so every run sees the same values. A log-likelihood written out here from the densities is
 * compared with the engine's and used to probe that fitted parameters are a local maximum.
 * Parameter lists are compared by name and position, in the order the fit reports them.
 */
#include "families/numeric_distribution/distributions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Parameters = std::vector<std::pair<std::string, double>>;
using Draw = std::function<double(std::mt19937_64&)>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
// The tail probability used by every fit here, so intervals cover the central 95 % of the mass.
constexpr double kTail = 0.05;

// A missing parameter is recorded as a failure and NaN returned, so the calling check fails
// without aborting the test.
double get(const Parameters& params, const std::string& name) {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    ADD_FAILURE() << "no parameter " << name;
    return kNaN;
}

// Only the names, in order, for comparing the layout of two parameter lists.
std::vector<std::string> names_of(const Parameters& params) {
    std::vector<std::string> names;
    for (const auto& entry : params) names.push_back(entry.first);
    return names;
}

// Log-likelihood of a sample, written out from the densities.
double log_likelihood(const std::string& family, const Parameters& p,
                      const std::vector<double>& xs) {
    const double log_sqrt_2pi = 0.5 * std::log(2.0 * std::numbers::pi);
    double sum = 0.0;
    for (double x : xs) {
        if (family == "normal") {
            const double m = get(p, "mean"), s = get(p, "std");
            sum += -log_sqrt_2pi - std::log(s) - (x - m) * (x - m) / (2 * s * s);
        } else if (family == "lognormal") {
            const double m = get(p, "mu"), s = get(p, "sigma"), l = std::log(x);
            sum += -log_sqrt_2pi - std::log(s) - l - (l - m) * (l - m) / (2 * s * s);
        } else if (family == "exponential") {
            const double loc = get(p, "loc"), scale = get(p, "scale");
            // One value below the location gives -inf for the whole sample, as the engine does.
            if (x < loc) return -kInf;
            sum += -std::log(scale) - (x - loc) / scale;
        } else if (family == "uniform") {
            const double lo = get(p, "low"), hi = get(p, "high");
            if (x < lo || x > hi) return -kInf;
            sum += -std::log(hi - lo);
        } else if (family == "gamma") {
            const double k = get(p, "shape"), theta = get(p, "scale");
            sum += (k - 1) * std::log(x) - x / theta - std::lgamma(k) - k * std::log(theta);
        } else {
            ADD_FAILURE() << "unknown family " << family;
        }
    }
    return sum;
}

// The same seed always yields the same sample, so a failure can be reproduced.
std::vector<double> sample(const Draw& draw, std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> xs(n);
    for (double& x : xs) x = draw(rng);
    return xs;
}

// Each builder captures its parameters by value and returns a Draw that makes a fresh std
// distribution per call.
Draw normal(double mean, double sd) {
    return [=](std::mt19937_64& rng) { return std::normal_distribution<double>(mean, sd)(rng); };
}
Draw lognormal(double mu, double sigma) {
    return [=](std::mt19937_64& rng) {
        return std::lognormal_distribution<double>(mu, sigma)(rng);
    };
}
Draw exponential(double loc, double scale) {
    return [=](std::mt19937_64& rng) {
        // std::exponential_distribution takes a rate, so the scale is inverted and each draw
        // shifted by loc.
        return loc + std::exponential_distribution<double>(1.0 / scale)(rng);
    };
}
Draw uniform(double low, double high) {
    return [=](std::mt19937_64& rng) {
        return std::uniform_real_distribution<double>(low, high)(rng);
    };
}
Draw gamma(double shape, double scale) {
    return [=](std::mt19937_64& rng) {
        return std::gamma_distribution<double>(shape, scale)(rng);
    };
}

struct MleCase {
    std::string family;
    Draw draw;
    Parameters truth;  // in the order the fit reports them
    double tolerance;  // relative to max(|truth|, 1), several standard errors
};

const std::vector<MleCase>& mle_cases() {
    // The gamma shapes 0.3, 2.5 and 40 give a density unbounded at zero, a skewed hump and a
    // nearly symmetric one; the second normal case puts a mean of -1e6 beside a spread of 10.
    static const std::vector<MleCase> cases = {
        {"normal", normal(3.0, 2.0), {{"mean", 3.0}, {"std", 2.0}}, 0.03},
        {"normal", normal(-1e6, 10.0), {{"mean", -1e6}, {"std", 10.0}}, 0.03},
        {"lognormal", lognormal(0.5, 0.8), {{"mu", 0.5}, {"sigma", 0.8}}, 0.03},
        {"exponential", exponential(2.0, 1.5), {{"loc", 2.0}, {"scale", 1.5}}, 0.03},
        {"uniform", uniform(-1.0, 4.0), {{"low", -1.0}, {"high", 4.0}}, 0.01},
        {"gamma", gamma(2.5, 1.2), {{"shape", 2.5}, {"scale", 1.2}}, 0.05},
        {"gamma", gamma(0.3, 2.0), {{"shape", 0.3}, {"scale", 2.0}}, 0.05},
        {"gamma", gamma(40.0, 0.5), {{"shape", 40.0}, {"scale", 0.5}}, 0.05},
    };
    return cases;
}

TEST(FitDistribution, MaximumLikelihoodOnGeneratedSamples) {
    // Pre-incremented, so the cases use seeds 1001 upward, each drawing a different sample.
    std::uint64_t seed = 1000;
    for (const auto& c : mle_cases()) {
        SCOPED_TRACE(c.family + " " + std::to_string(c.truth[0].second) + ", " +
                     std::to_string(c.truth[1].second));
        const auto xs = sample(c.draw, 20000, ++seed);
        const auto fit = engine::fit_distribution(c.family, xs, kTail);
        ASSERT_TRUE(fit.has_value());
        EXPECT_EQ(c.family, fit->name);
        // Names must match in order before values are compared position by position.
        ASSERT_EQ(names_of(c.truth), names_of(fit->parameters));
        for (std::size_t i = 0; i < c.truth.size(); ++i)
            EXPECT_NEAR(c.truth[i].second, fit->parameters[i].second,
                        c.tolerance * std::max(std::abs(c.truth[i].second), 1.0))
                << c.truth[i].first;

        // No small step of any single parameter raises the likelihood.
        const double best = log_likelihood(c.family, fit->parameters, xs);
        ASSERT_TRUE(std::isfinite(best));
        // The engine's log-likelihood must agree with the one written out here to a relative 1e-9.
        EXPECT_NEAR(best, fit->log_likelihood, 1e-9 * std::abs(best));
        for (std::size_t i = 0; i < fit->parameters.size(); ++i) {
            for (double direction : {-1.0, 1.0}) {
                Parameters moved = fit->parameters;
                // Each parameter moves by 0.1 % of its size, or by 1e-3 when below 1; moving the
                // uniform's bounds or the exponential's loc inward puts a value outside the
                // support and gives -inf.
                moved[i].second += direction * 1e-3 * std::max(std::abs(moved[i].second), 1.0);
                EXPECT_LT(log_likelihood(c.family, moved, xs), best)
                    << moved[i].first << " moved by " << direction;
            }
        }

        // A sample of 20000 from the family itself lies close to the fit.
        EXPECT_GE(fit->ks_statistic, 0.0);
        EXPECT_LT(fit->ks_statistic, 0.015);
        EXPECT_EQ(kTail, fit->tail_probability);
        const auto [lower, upper] = engine::central_interval(c.family, fit->parameters, kTail);
        // The interval stored in the fit is the one central_interval gives, compared exactly.
        EXPECT_EQ(lower, fit->lower);
        EXPECT_EQ(upper, fit->upper);
        // About kTail / 2 of the sample lies beyond each end.
        const auto below = std::count_if(xs.begin(), xs.end(), [&](double x) { return x < lower; });
        const auto above = std::count_if(xs.begin(), xs.end(), [&](double x) { return x > upper; });
        // 20000 x 0.025 = 500 values are expected beyond each end; the 0.01 tolerance allows 300
        // to 700.
        EXPECT_NEAR(kTail / 2, static_cast<double>(below) / 20000.0, 0.01);
        EXPECT_NEAR(kTail / 2, static_cast<double>(above) / 20000.0, 0.01);
    }
}

struct BestCase {
    const char* name;
    Draw draw;
    std::string family;
};

TEST(BestDistribution, PicksTheGeneratingFamily) {
    const std::vector<BestCase> cases = {
        {"normal", normal(0.0, 1.0), "normal"},
        {"shifted exponential", exponential(5.0, 1.0), "exponential"},
        {"uniform", uniform(-3.0, 7.0), "uniform"},
        {"gamma with small shape", gamma(0.4, 3.0), "gamma"},
        {"log-normal with large sigma", lognormal(0.0, 2.0), "lognormal"},
    };
    // Three seeds for each of five cases; every case builds its own generator from the seed.
    for (std::uint64_t seed : {11u, 12u, 13u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            const auto xs = sample(c.draw, 5000, seed);
            const auto best = engine::best_distribution(xs, kTail);
            ASSERT_TRUE(best.has_value());
            EXPECT_EQ(c.family, best->name);
            // The winner is the fit of its family, and the sample is no more
            // likely under any other family.
            const auto own = engine::fit_distribution(best->name, xs, kTail);
            ASSERT_TRUE(own.has_value());
            // Exact equality holds because both run the same fit on the same sorted sample.
            EXPECT_EQ(own->parameters, best->parameters);
            EXPECT_EQ(own->log_likelihood, best->log_likelihood);
            for (const auto& family : engine::distribution_families()) {
                const auto other = engine::fit_distribution(family, xs, kTail);
                // Families that cannot describe the sample are skipped.
                if (other) {
                    EXPECT_GE(best->log_likelihood, other->log_likelihood) << family;
                }
            }
        }
    }
}

struct KsCase {
    const char* name;
    std::string family;
    std::vector<double> values;
    Parameters parameters;
    double ks;
};

TEST(FitDistribution, KolmogorovSmirnovByHand) {
    // Distances come from the sorted sample, taking F(x_i) - i/n and (i+1)/n - F(x_i) at each
    // order statistic. With ties, sorted 0, 0, 0, 4 gives F = 0 at the third 0 against (i+1)/n =
    // 3/4. {1, -1} has mean 0 and ML std sqrt(2/2) = 1, and the log-normal case has the same logs,
    // hence the same distance.
    const std::vector<KsCase> cases = {
        // F = x / 4 at 0, 3, 3.5, 4; the empirical CDF is 1/4 just above 0 and
        // 1/4 just below 3, where F = 3/4.
        {"uniform", "uniform", {3.5, 0, 4, 3}, {{"low", 0}, {"high", 4}}, 0.5},
        // Three of four values at 0, where F = 0.
        {"uniform with ties", "uniform", {0, 4, 0, 0}, {{"low", 0}, {"high", 4}}, 0.75},
        // mean 0, ML std 1: the largest step is Phi(1) - 1/2 on either side.
        {"normal", "normal", {1, -1}, {{"mean", 0}, {"std", 1}}, 0.3413447460685429},
        {"lognormal", "lognormal", {std::exp(-1.0), std::exp(1.0)}, {{"mu", 0}, {"sigma", 1}},
         0.3413447460685429},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fit = engine::fit_distribution(c.family, c.values, kTail);
        ASSERT_TRUE(fit.has_value());
        ASSERT_EQ(c.parameters.size(), fit->parameters.size());
        for (std::size_t i = 0; i < c.parameters.size(); ++i) {
            EXPECT_EQ(c.parameters[i].first, fit->parameters[i].first);
            // The closed-form estimates must match the hand values to 1e-12.
            EXPECT_NEAR(c.parameters[i].second, fit->parameters[i].second, 1e-12);
        }
        EXPECT_NEAR(c.ks, fit->ks_statistic, 1e-12);
    }
}

// Large samples are measured at a subset of their order statistics; the
// distance may only come out lower, and by less than 1 / 20000.
TEST(FitDistribution, KolmogorovSmirnovOnLargeSample) {
    // 100003 values plus three ties make n = 100006, so the step is 50 and about 2001 order
    // statistics are checked, the largest included.
    auto xs = sample(normal(0.0, 1.0), 100003, 5);
    // A cluster that the subset is likely to step over.
    for (int i = 0; i < 3; ++i) xs.push_back(0.25);
    const auto fit = engine::fit_distribution("normal", xs, kTail);
    ASSERT_TRUE(fit.has_value());
    std::sort(xs.begin(), xs.end());
    const double mean = get(fit->parameters, "mean"), sd = get(fit->parameters, "std");
    const double n = static_cast<double>(xs.size());
    double exact = 0.0;
    // The distance over every order statistic, with the normal CDF written through erfc.
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double f = 0.5 * std::erfc(-(xs[i] - mean) / (sd * std::numbers::sqrt2));
        exact = std::max({exact, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    // Checking a subset can only lower the maximum, apart from rounding.
    EXPECT_LE(fit->ks_statistic, exact + 1e-12);
    EXPECT_GE(fit->ks_statistic, exact - 1.0 / 2000.0);
}

struct IntervalCase {
    std::string family;
    Parameters parameters;
    double tail;
    double lower;
    double upper;
};

TEST(CentralInterval, KnownQuantiles) {
    // Expected values are standard quantiles: for the exponential with loc 1 and scale 2, 1 - 2 ln
    // 0.95 = 1.1026 and 1 - 2 ln 0.05 = 6.9915; for the uniform on [2, 6] with tail 0.2, 2 + 0.1 x
    // 4 = 2.4 and 6 - 0.4 = 5.6.
    const std::vector<IntervalCase> cases = {
        {"normal", {{"mean", 0}, {"std", 1}}, 0.05, -1.959963984540054, 1.959963984540054},
        {"normal", {{"mean", 10}, {"std", 2}}, 0.1, 10 - 2 * 1.6448536269514722,
         10 + 2 * 1.6448536269514722},
        {"lognormal", {{"mu", 0}, {"sigma", 1}}, 0.05, 0.14086349409321744, 7.099071384231335},
        {"lognormal", {{"mu", 1}, {"sigma", 0.5}}, 0.1, 1.1943154625015757, 6.186854588195452},
        {"exponential", {{"loc", 1}, {"scale", 2}}, 0.1, 1.1025865887751012, 6.99146454710798},
        {"uniform", {{"low", 2}, {"high", 6}}, 0.2, 2.4, 5.6},
        {"gamma", {{"shape", 2}, {"scale", 1}}, 0.05, 0.24220927854396496, 5.571643390938898},
        {"gamma", {{"shape", 0.5}, {"scale", 3}}, 0.1, 0.005898210000029283, 5.762188231041186},
        // Parameters are found by name, whatever their order.
        {"normal", {{"std", 1}, {"mean", 0}}, 0.05, -1.959963984540054, 1.959963984540054},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family + " tail " + std::to_string(c.tail));
        const auto [lower, upper] = engine::central_interval(c.family, c.parameters, c.tail);
        // Relative tolerance of 1e-12, with an absolute floor of 1e-12 for values near zero.
        EXPECT_NEAR(c.lower, lower, 1e-12 * std::max(1.0, std::abs(c.lower)));
        EXPECT_NEAR(c.upper, upper, 1e-12 * std::max(1.0, std::abs(c.upper)));
    }
}

struct QuantileCase {
    std::string family;
    Parameters parameters;
    double p;
    double expected;
};

TEST(DistributionQuantile, Ends) {
    // At p = 0 and 1 an infinite end of the support comes out as an infinity and a finite end as
    // the bound itself, such as the exponential's loc of -3 or the uniform's -1 and 5.
    const std::vector<QuantileCase> cases = {
        {"normal", {{"mean", 0}, {"std", 1}}, 0.0, -kInf},
        {"normal", {{"mean", 0}, {"std", 1}}, 1.0, kInf},
        {"normal", {{"mean", 4}, {"std", 1}}, 0.5, 4.0},
        {"lognormal", {{"mu", 0}, {"sigma", 1}}, 0.0, 0.0},
        {"lognormal", {{"mu", 0}, {"sigma", 1}}, 1.0, kInf},
        {"exponential", {{"loc", -3}, {"scale", 2}}, 0.0, -3.0},
        {"exponential", {{"loc", -3}, {"scale", 2}}, 1.0, kInf},
        {"uniform", {{"low", -1}, {"high", 5}}, 0.0, -1.0},
        {"uniform", {{"low", -1}, {"high", 5}}, 1.0, 5.0},
        {"uniform", {{"low", -1}, {"high", 5}}, 0.5, 2.0},
        {"gamma", {{"shape", 3}, {"scale", 2}}, 0.0, 0.0},
        {"gamma", {{"shape", 3}, {"scale", 2}}, 1.0, kInf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family + " p " + std::to_string(c.p));
        // Exact equality, infinities included.
        EXPECT_EQ(c.expected, engine::distribution_quantile(c.family, c.parameters, c.p));
    }
}

struct BadParametersCase {
    std::string family;
    Parameters parameters;
};

TEST(DistributionQuantile, RejectsInvalidArguments) {
    // Unknown or miscased names, missing parameters, and values Boost or the location check
    // rejects; each must throw std::invalid_argument at every p and through central_interval.
    const std::vector<BadParametersCase> cases = {
        {"weibull", {{"shape", 1}, {"scale", 1}}},
        {"", {}},
        {"Normal", {{"mean", 0}, {"std", 1}}},
        {"normal", {{"mean", 0}}},
        {"normal", {}},
        {"normal", {{"mean", 0}, {"std", 0}}},
        {"normal", {{"mean", 0}, {"std", -1}}},
        {"normal", {{"mean", kNaN}, {"std", 1}}},
        {"normal", {{"mean", 0}, {"std", kInf}}},
        {"lognormal", {{"mu", 0}, {"sigma", 0}}},
        {"lognormal", {{"mu", kInf}, {"sigma", 1}}},
        {"exponential", {{"loc", 0}, {"scale", 0}}},
        {"exponential", {{"loc", 0}, {"scale", -2}}},
        {"exponential", {{"loc", 0}, {"scale", kNaN}}},
        {"exponential", {{"loc", 0}, {"scale", kInf}}},
        {"exponential", {{"loc", kNaN}, {"scale", 1}}},
        {"exponential", {{"loc", -kInf}, {"scale", 1}}},
        {"exponential", {{"scale", 1}}},
        {"uniform", {{"low", 1}, {"high", 1}}},
        {"uniform", {{"low", 2}, {"high", 1}}},
        {"uniform", {{"low", -kInf}, {"high", 1}}},
        {"gamma", {{"shape", 0}, {"scale", 1}}},
        {"gamma", {{"shape", 1}, {"scale", -1}}},
        {"gamma", {{"shape", kNaN}, {"scale", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.family << "' with " << c.parameters.size()
                                          << " parameters");
        for (double p : {0.0, 0.3, 1.0})
            EXPECT_THROW(engine::distribution_quantile(c.family, c.parameters, p),
                         std::invalid_argument);
        EXPECT_THROW(engine::central_interval(c.family, c.parameters, kTail),
                     std::invalid_argument);
    }
    const Parameters standard = {{"mean", 0}, {"std", 1}};
    // p outside [0, 1], NaN and the infinities are rejected before any distribution is built.
    for (double p : {-0.1, 1.1, kNaN, -kInf, kInf}) {
        SCOPED_TRACE(p);
        EXPECT_THROW(engine::distribution_quantile("normal", standard, p), std::invalid_argument);
    }
}

TEST(Distributions, RejectInvalidTailProbabilities) {
    const std::vector<double> xs = {1.0, 2.0, 4.0, 8.0};
    const Parameters standard = {{"mean", 0}, {"std", 1}};
    // 0 and 1 are rejected too, since the tail must lie strictly between them.
    for (double tail : {0.0, 1.0, -0.05, 1.5, kNaN, kInf, -kInf}) {
        SCOPED_TRACE(tail);
        EXPECT_THROW(engine::central_interval("normal", standard, tail), std::invalid_argument);
        EXPECT_THROW(engine::best_distribution(xs, tail), std::invalid_argument);
        // Checked before the sample is looked at.
        EXPECT_THROW(engine::best_distribution(std::vector<double>{}, tail), std::invalid_argument);
        for (const auto& family : engine::distribution_families())
            EXPECT_THROW(engine::fit_distribution(family, xs, tail), std::invalid_argument)
                << family;
    }
}

TEST(FitDistribution, RejectsUnknownFamilies) {
    const std::vector<double> xs = {1.0, 2.0, 4.0};
    // Names match exactly: a capital letter, a trailing space or a hyphen makes the family
    // unknown.
    for (const std::string family : {"weibull", "", "Normal", "normal ", "log-normal"}) {
        SCOPED_TRACE("'" + family + "'");
        EXPECT_THROW(engine::fit_distribution(family, xs, kTail), std::invalid_argument);
        // Even when the sample could not be fitted anyway.
        EXPECT_THROW(engine::fit_distribution(family, std::vector<double>{}, kTail),
                     std::invalid_argument);
    }
}

struct NoFitCase {
    const char* name;
    std::vector<double> values;
    std::vector<std::string> families;  // empty: every family, and best_distribution
};

TEST(FitDistribution, NoFit) {
    // Too few values, a constant sample or any non-finite value leave every family unfit; a zero
    // or negative value rules out only log-normal and gamma.
    const std::vector<NoFitCase> cases = {
        {"empty", {}, {}},
        {"one value", {3.0}, {}},
        {"constant", {2.5, 2.5, 2.5, 2.5}, {}},
        {"constant zeros of both signs", {0.0, -0.0, 0.0}, {}},
        {"positive infinity", {1.0, 2.0, kInf}, {}},
        {"negative infinity", {-kInf, 1.0, 2.0}, {}},
        {"both infinities", {-kInf, kInf}, {}},
        {"NaN left in", {1.0, kNaN, 2.0, 3.0}, {}},
        {"zero", {0.0, 1.0, 2.0, 3.0}, {"lognormal", "gamma"}},
        {"negative value", {2.0, -1e-300, 3.0}, {"lognormal", "gamma"}},
        {"all negative", {-3.0, -1.0, -2.0}, {"lognormal", "gamma"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty family list stands for every family.
        const auto& families = c.families.empty() ? engine::distribution_families() : c.families;
        for (const auto& family : families)
            EXPECT_FALSE(engine::fit_distribution(family, c.values, kTail).has_value()) << family;
        if (c.families.empty()) {
            EXPECT_FALSE(engine::best_distribution(c.values, kTail).has_value());
        } else {
            // The other families still describe the sample.
            const auto best = engine::best_distribution(c.values, kTail);
            ASSERT_TRUE(best.has_value());
            // best_distribution must then choose a family outside the listed ones.
            EXPECT_EQ(families.end(), std::find(families.begin(), families.end(), best->name));
        }
    }
}

// Samples at the limits of double precision: fitting must neither throw nor
// report a fit that makes no sense.
TEST(FitDistribution, ExtremeSamples) {
    const double eps = std::numeric_limits<double>::epsilon();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // 999 ones and a single 2, a sample that is almost constant.
    std::vector<double> one_apart(999, 1.0);
    one_apart.push_back(2.0);
    // Gaps of one epsilon, subnormal values, values whose sum or width exceeds the largest double,
    // and spans across hundreds of orders of magnitude.
    const std::vector<std::vector<double>> samples = {
        {1.0, 1.0 + eps},
        {1.0, 1.0 + eps, 1.0 + 2 * eps, 1.0},
        {1e-300, 2e-300, 3e-300},
        {tiny, 2 * tiny, 3 * tiny},
        {0.0, tiny},
        {-kMax, kMax},
        {-kMax, 0.0, kMax},
        {1e308, 1.5e308, kMax},
        {kMax / 2, kMax},
        {1e-10, 1.0, 1e10},
        {1e-300, 1e300},
        {tiny, 1.0, kMax},
        one_apart,
    };
    for (std::size_t s = 0; s < samples.size(); ++s) {
        SCOPED_TRACE("sample " + std::to_string(s));
        const auto& xs = samples[s];
        for (const auto& family : engine::distribution_families()) {
            SCOPED_TRACE(family);
            std::optional<engine::DistributionFit> fit;
            // An exception is recorded as a failure, so the remaining families and samples still
            // run.
            try {
                fit = engine::fit_distribution(family, xs, kTail);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "throws: " << e.what();
            }
            // No fit is an acceptable answer; only a reported fit is checked.
            if (!fit) continue;
            for (const auto& [name, value] : fit->parameters)
                EXPECT_TRUE(std::isfinite(value)) << name << " = " << value;
            // The distance is a difference of probabilities, so it must lie in [0, 1].
            EXPECT_GE(fit->ks_statistic, 0.0);
            EXPECT_LE(fit->ks_statistic, 1.0);
            EXPECT_FALSE(std::isnan(fit->lower));
            EXPECT_FALSE(std::isnan(fit->upper));
            EXPECT_LE(fit->lower, fit->upper);
            // The interval must reach at least the sample's minimum above and at most its maximum
            // below, so it overlaps the sample.
            EXPECT_GE(fit->upper, *std::min_element(xs.begin(), xs.end()));
            EXPECT_LE(fit->lower, *std::max_element(xs.begin(), xs.end()));
        }
        EXPECT_NO_THROW(engine::best_distribution(xs, kTail));
    }
}

}  // namespace
