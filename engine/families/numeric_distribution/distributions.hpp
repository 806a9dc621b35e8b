// Fitting candidate distributions to numeric samples and choosing the best.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// A fitted distribution: its family name, named parameters in a fixed order,
// the log-likelihood of the sample and its Kolmogorov-Smirnov distance, and the central interval
// that holds all but `tail_probability` of its mass (split evenly over both tails).
// One family's fit of a sample, as the choice among families saw it.
struct CandidateFit {
    std::string name;
    double log_likelihood = 0.0;
};

struct DistributionFit {
    std::string name;
    std::vector<std::pair<std::string, double>> parameters;
    double log_likelihood = 0.0;
    double ks_statistic = 0.0;
    double tail_probability = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    // How best_distribution chose: every family whose support holds the
    // sample, with its log-likelihood, and the families that cannot describe
    // it (a log-normal with a value at or below zero).
    std::vector<CandidateFit> candidates;
    std::vector<std::string> unfit;
};

// Families tried, in order of preference when two fit equally well.
const std::vector<std::string>& distribution_families();

// Fits one family by maximum likelihood. Returns nothing when the family
// cannot describe the sample (for example log-normal with a non-positive value,
// or any family on a constant sample). NaN values must be removed beforehand;
// infinite values make every family unfit.
std::optional<DistributionFit> fit_distribution(const std::string& family,
                                                std::span<const double> values,
                                                double tail_probability);

// Fits every family whose support holds the sample and returns the one under
// which the sample is most likely (every family has two parameters, so this
// is also the smallest AIC), with the candidates it was chosen from, or
// nothing when no family fits. Likelihood weighs the tails, where outliers
// are decided, more than the Kolmogorov-Smirnov distance does; a skewed
// positive sample is far likelier under a skewed family than under the normal.
std::optional<DistributionFit> best_distribution(std::span<const double> values,
                                                 double tail_probability);

// The p-quantile of a family with the given parameters (in the order fit_distribution
// writes them). Throws std::invalid_argument for an unknown family, missing or
// invalid parameters, or p outside [0, 1].
double distribution_quantile(const std::string& family,
                             const std::vector<std::pair<std::string, double>>& parameters,
                             double p);

// The central interval holding 1 - tail_probability of the distribution's mass.
std::pair<double, double> central_interval(
    const std::string& family, const std::vector<std::pair<std::string, double>>& parameters,
    double tail_probability);

}  // namespace engine
