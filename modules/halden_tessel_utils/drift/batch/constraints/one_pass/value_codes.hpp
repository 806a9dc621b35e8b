// Codes of a column's Python values with the equality of a Python dictionary
// (and of pandas' object grouping): equal values share a code, codes number
// the distinct values in order of first appearance, missing values (None,
// NaN, pandas' NA) get -1. Values are hashed once each; a run of the same
// object reuses its code without hashing.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace one_pass {
namespace nb = nanobind;

// None, a float NaN (numpy's float64 included) or pandas' NA.
inline bool is_missing(PyObject* value, PyObject* pandas_na) {
    if (value == Py_None || value == pandas_na) return true;
    return PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value));
}

class ValueCoder {
   public:
    explicit ValueCoder(std::size_t expected) {
        std::size_t slots = 16;
        while (slots < 2 * expected) slots *= 2;
        table_.assign(slots, -1);
    }

    // The value's code, a new one when no earlier value equals it. Raises the
    // hash's or the comparison's Python error (an unhashable value).
    std::int64_t code(PyObject* value) {
        const Py_hash_t hash = PyObject_Hash(value);
        if (hash == -1 && PyErr_Occurred()) throw nb::python_error();
        std::size_t mask = table_.size() - 1, slot = static_cast<std::size_t>(hash) & mask;
        while (table_[slot] >= 0) {
            const std::int64_t known = table_[slot];
            PyObject* other = values_[static_cast<std::size_t>(known)].ptr();
            if (other == value) return known;
            if (hashes_[static_cast<std::size_t>(known)] == hash) {
                const int equal = PyObject_RichCompareBool(other, value, Py_EQ);
                if (equal < 0) throw nb::python_error();
                if (equal) return known;
            }
            slot = (slot + 1) & mask;
        }
        const auto fresh = static_cast<std::int64_t>(values_.size());
        table_[slot] = fresh;
        values_.push_back(nb::borrow(value));
        hashes_.push_back(hash);
        if (2 * values_.size() > table_.size()) grow();
        return fresh;
    }

    // The first value seen of each code.
    const std::vector<nb::object>& values() const { return values_; }

   private:
    void grow() {
        table_.assign(table_.size() * 2, -1);
        const std::size_t mask = table_.size() - 1;
        for (std::size_t k = 0; k < values_.size(); ++k) {
            std::size_t slot = static_cast<std::size_t>(hashes_[k]) & mask;
            while (table_[slot] >= 0) slot = (slot + 1) & mask;
            table_[slot] = static_cast<std::int64_t>(k);
        }
    }

    std::vector<std::int64_t> table_;
    std::vector<nb::object> values_;
    std::vector<Py_hash_t> hashes_;
};

}  // namespace one_pass
