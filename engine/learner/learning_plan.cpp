/*
 * Turns column descriptions and user overrides into the learner's work list. Overrides stores each
 * override's feature lists under their sorted ids, so a lookup ignores column order.
 * single_column_steps asks it once per unskipped column and copies the decision onto each step.
 * categorical_pairs lists the column pairs as positions in the given ids.
 */
#include "learner/learning_plan.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace engine::learning_plan {

std::size_t Overrides::Hash::operator()(const std::vector<ColumnId>& ids) const noexcept {
    // Seeding with the length keeps keys such as {} and {0} apart. Each id is then mixed in with a
    // fixed constant and shifts of the running value.
    std::size_t h = ids.size();
    for (ColumnId id : ids)
        h ^= std::hash<ColumnId>{}(id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

void Overrides::add(const std::vector<std::vector<ColumnId>>& features, Decision decision) {
    // Taken by value so the sort leaves the caller's lists alone. emplace leaves an existing key
    // untouched, so the first override to name a set of columns keeps it.
    for (std::vector<ColumnId> ids : features) {
        std::ranges::sort(ids);
        decisions_.emplace(std::move(ids), decision);  // an earlier decision stays
    }
}

Decision Overrides::decide(std::span<const ColumnId> columns) const {
    // With no overrides, the key is never built or sorted.
    if (decisions_.empty()) return {};
    std::vector<ColumnId> key(columns.begin(), columns.end());
    std::ranges::sort(key);
    const auto found = decisions_.find(key);
    return found == decisions_.end() ? Decision{} : found->second;
}

std::vector<SingleStep> single_column_steps(std::span<const Column> columns,
                                            const Overrides& overrides) {
    std::vector<SingleStep> steps;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        const auto id = static_cast<ColumnId>(i);
        if (c.skip) continue;
        const Decision decision = overrides.decide(id);
        // Every type but numeric_continuous, numeric_discrete included, gets only a categorical
        // distribution step, whose learn flag is decision.distribution. Sparse continuous columns
        // match neither branch and get no step.
        if (c.type != ColumnType::numeric_continuous) {
            steps.push_back({id, Constraint::categorical_distribution, decision.distribution});
        } else if (!c.sparse) {
            steps.push_back({id, Constraint::numeric_distribution, decision.distribution});
            steps.push_back({id, Constraint::numeric_range, decision.range});
        }
    }
    return steps;
}

std::vector<std::pair<std::size_t, std::size_t>> categorical_pairs(std::span<const ColumnId> ids) {
    // Repeated ids add no pair: their first positions, in order, give the same list.
    std::vector<std::size_t> first;
    std::unordered_set<ColumnId> seen;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (seen.insert(ids[i]).second) first.push_back(i);
    // For x met before y, (x, y) comes before (y, x) in the nested loop:
    // every unordered pair once, earlier column first.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    if (first.size() > 1) pairs.reserve(first.size() * (first.size() - 1) / 2);
    for (std::size_t i = 0; i < first.size(); ++i)
        for (std::size_t j = i + 1; j < first.size(); ++j) pairs.emplace_back(first[i], first[j]);
    return pairs;
}

}  // namespace engine::learning_plan
