// One chunk of a partition's rows, read lazily from the row iterator, and
// its columns as codes: categorical columns as codes of their distinct
// values, bucket columns as bucket indices. Every row must carry one value
// per configured column.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "value_codes.hpp"

namespace one_pass {
namespace nb = nanobind;

// A partition is consumed this many rows at a time.
inline constexpr std::size_t kChunkRows = 10000;

struct Chunk {
    std::vector<nb::object> rows;  // tuples, one per row
    std::size_t first_row = 0;     // position of rows[0] in the partition

    std::size_t size() const { return rows.size(); }
    PyObject* cell(std::size_t row, std::size_t column) const { return PyTuple_GET_ITEM(rows[row].ptr(), column); }
};

// Reads up to kChunkRows rows from `iterator` into `chunk` (cleared first);
// false when the iterator had no row left. A row is a tuple (Spark's rows
// are), a list or any other sequence.
inline bool read_chunk(nb::handle iterator, std::size_t width, std::size_t first_row, Chunk& chunk) {
    chunk.rows.clear();
    chunk.first_row = first_row;
    while (chunk.rows.size() < kChunkRows) {
        PyObject* row = PyIter_Next(iterator.ptr());
        if (!row) {
            if (PyErr_Occurred()) throw nb::python_error();
            break;
        }
        nb::object owned = nb::steal(row);
        nb::object values;
        if (PyTuple_Check(row)) {
            values = owned;
        } else {
            PyObject* tuple = PyList_Check(row) ? PyList_AsTuple(row) : PySequence_Tuple(row);
            if (!tuple) {
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "row %zu of the partition is not a sequence of values (got %.200s)",
                             first_row + chunk.rows.size(), Py_TYPE(row)->tp_name);
                throw nb::python_error();
            }
            values = nb::steal(tuple);
        }
        const auto length = static_cast<std::size_t>(PyTuple_GET_SIZE(values.ptr()));
        if (length != width) {
            PyErr_Format(PyExc_ValueError, "row %zu of the partition has %zu values, but the learner has %zu columns",
                         first_row + chunk.rows.size(), length, width);
            throw nb::python_error();
        }
        chunk.rows.push_back(std::move(values));
    }
    return !chunk.rows.empty();
}

// A categorical column of the chunk: codes and the distinct values.
struct CategoryColumn {
    std::vector<std::int64_t> codes;
    std::vector<nb::object> values;  // first appearance order
};

inline CategoryColumn category_column(const Chunk& chunk, std::size_t column, nb::handle name, PyObject* pandas_na) {
    CategoryColumn out;
    out.codes.resize(chunk.size());
    ValueCoder coder(64);
    PyObject* last = nullptr;
    std::int64_t last_code = -1;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        PyObject* value = chunk.cell(i, column);
        if (value != last) {
            last = value;
            if (is_missing(value, pandas_na)) {
                last_code = -1;
            } else {
                try {
                    last_code = coder.code(value);
                } catch (nb::python_error& e) {
                    PyErr_Format(PyExc_TypeError, "column %R holds a value of type %.200s in row %zu that cannot be "
                                 "counted as a category (%S)", name.ptr(), Py_TYPE(value)->tp_name,
                                 chunk.first_row + i, e.value().ptr());
                    throw nb::python_error();
                }
            }
        }
        out.codes[i] = last_code;
    }
    out.values = coder.values();
    return out;
}

// A bucket column of the chunk: the bucket indices (-1 where missing) and
// whether they arrived as floats (Spark's Bucketizer writes doubles).
struct BucketColumn {
    std::vector<std::int64_t> indices;
    std::int64_t bound = 0;  // one more than the largest index
    bool floating = false;
};

inline BucketColumn bucket_column(const Chunk& chunk, std::size_t column, nb::handle name, PyObject* pandas_na) {
    BucketColumn out;
    out.indices.resize(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        PyObject* value = chunk.cell(i, column);
        double index;
        if (is_missing(value, pandas_na)) {
            out.indices[i] = -1;
            continue;
        }
        if (PyFloat_Check(value)) {
            index = PyFloat_AS_DOUBLE(value);
            out.floating = true;
        } else if (PyLong_Check(value)) {
            index = PyLong_AsDouble(value);
            if (index == -1.0 && PyErr_Occurred()) PyErr_Clear();
        } else if (PyNumber_Check(value) && !PyUnicode_Check(value)) {
            PyObject* number = PyNumber_Float(value);
            if (!number) {
                PyErr_Clear();
                index = -1.5;  // refused below
            } else {
                index = PyFloat_AS_DOUBLE(number);
                Py_DECREF(number);
                if (!PyIndex_Check(value)) out.floating = true;
            }
            if (std::isnan(index)) {
                out.indices[i] = -1;
                continue;
            }
        } else {
            PyErr_Format(PyExc_TypeError, "bucket column %R holds a value of type %.200s in row %zu; bucket indices are "
                         "numbers (or None)", name.ptr(), Py_TYPE(value)->tp_name, chunk.first_row + i);
            throw nb::python_error();
        }
        if (!(index >= 0 && index < 2147483648.0) || std::trunc(index) != index) {
            PyErr_Format(PyExc_ValueError, "bucket column %R holds %R in row %zu, which is not a bucket index "
                         "(a whole number from 0)", name.ptr(), value, chunk.first_row + i);
            throw nb::python_error();
        }
        out.indices[i] = static_cast<std::int64_t>(index);
        if (out.indices[i] >= out.bound) out.bound = out.indices[i] + 1;
    }
    return out;
}

// Whether every present value of the column is an integer (not a bool), as
// pandas would give an integer column for it were it not for missing values;
// false when no value is present.
inline bool holds_integers(const Chunk& chunk, std::size_t column, PyObject* pandas_na, PyObject* numpy_integer) {
    bool any = false;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        PyObject* value = chunk.cell(i, column);
        if (PyLong_CheckExact(value)) {
            any = true;
            continue;
        }
        if (is_missing(value, pandas_na)) continue;
        if (PyBool_Check(value) || !(PyLong_Check(value) || PyObject_TypeCheck(value, (PyTypeObject*)numpy_integer)))
            return false;
        any = true;
    }
    return any;
}

// Where a chunk's columns come from: rows of Python values or Arrow arrays.
class ColumnSource {
   public:
    virtual ~ColumnSource() = default;
    virtual std::size_t size() const = 0;
    virtual CategoryColumn categories(std::size_t column, nb::handle name) const = 0;
    virtual BucketColumn buckets(std::size_t column, nb::handle name) const = 0;
    // Whether a numeric column is an integer column, when no type is configured.
    virtual bool integers(std::size_t column) const = 0;
};

class RowSource final : public ColumnSource {
   public:
    RowSource(const Chunk& chunk, PyObject* pandas_na, PyObject* numpy_integer)
        : chunk_(chunk), na_(pandas_na), numpy_integer_(numpy_integer) {}
    std::size_t size() const override { return chunk_.size(); }
    CategoryColumn categories(std::size_t column, nb::handle name) const override {
        return category_column(chunk_, column, name, na_);
    }
    BucketColumn buckets(std::size_t column, nb::handle name) const override {
        return bucket_column(chunk_, column, name, na_);
    }
    bool integers(std::size_t column) const override { return holds_integers(chunk_, column, na_, numpy_integer_); }

   private:
    const Chunk& chunk_;
    PyObject* na_;
    PyObject* numpy_integer_;
};

}  // namespace one_pass
