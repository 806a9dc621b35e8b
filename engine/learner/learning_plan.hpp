// The learner's plan: which constraints to learn for which columns and column
// pairs, and what the user's overrides decide for each, computed once before
// any learning. Columns are known by ids: positions in the learner's list of
// distinct column names (-1 for a name that is not among them).
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine::learning_plan {

using ColumnId = std::int64_t;
using Pair = std::pair<ColumnId, ColumnId>;

enum class ColumnType { categorical, numeric_discrete, numeric_continuous };

// What the plan needs to know of a registered column.
struct Column {
    ColumnType type = ColumnType::categorical;
    bool skip = false;    // too many categories to learn
    bool sparse = false;  // read for numeric columns only
};

// Whether to learn the distribution-type and the range-type constraints.
struct Decision {
    bool distribution = true;
    bool range = true;
};

// The user's overrides of one constraint kind, looked up by the columns a
// constraint is over: the first override whose features hold exactly those
// columns, in any order, decides; without one, both constraint types are
// learnt.
class Overrides {
public:
    // Adds an override: its feature lists (column ids; -1 for a name that is
    // no column, which matches nothing) and its decision. Earlier ones win.
    void add(const std::vector<std::vector<ColumnId>>& features, Decision decision);
    Decision decide(std::span<const ColumnId> columns) const;
    Decision decide(ColumnId column) const { return decide(std::span<const ColumnId>(&column, 1)); }
    Decision decide(ColumnId a, ColumnId b) const {
        const ColumnId pair[] = {a, b};
        return decide(pair);
    }

private:
    struct Hash {
        std::size_t operator()(const std::vector<ColumnId>& ids) const noexcept;
    };
    // Keyed by the sorted ids: equal multisets of columns.
    std::unordered_map<std::vector<ColumnId>, Decision, Hash> decisions_;
};

enum class Constraint {
    categorical_distribution,
    numeric_distribution,
    numeric_range,
};

struct SingleStep {
    ColumnId column = -1;
    Constraint constraint = Constraint::categorical_distribution;
    bool learn = true;
};

// The single-column constraints of the columns (ids are positions), in
// order: a categorical or numeric-discrete column gets a categorical
// distribution; a numeric-continuous one that is not sparse a numeric
// distribution, then a numeric range. Skipped columns get none.
std::vector<SingleStep> single_column_steps(std::span<const Column> columns,
                                            const Overrides& overrides);

// Each unordered pair of distinct ids once, as positions in `ids`, in the
// order of the nested loop over the ids (for x, for y, x != y): the first
// orientation met is kept, and a repeated id stands at its first position.
// Linear in the number of pairs: repeats are found with a hash set, not by
// comparing each pair with the pairs before it.
std::vector<std::pair<std::size_t, std::size_t>> categorical_pairs(std::span<const ColumnId> ids);

}  // namespace engine::learning_plan
