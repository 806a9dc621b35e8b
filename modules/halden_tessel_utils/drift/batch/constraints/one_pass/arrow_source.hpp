// The partition pass over Arrow record batches (Spark's mapInArrow): the
// batches are cut into chunks of 10000 rows, and each chunk's columns go to
// the engine as arrays: categorical columns dictionary-encoded by Arrow
// (codes in order of first appearance, nulls -1), bucket columns as float64
// arrays. No Python object is made per row.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "chunk.hpp"
#include "host/adapters/columns.hpp"

namespace one_pass {
namespace nb = nanobind;
using namespace nb::literals;

// ArrowSource is the ColumnSource over one chunk table, and it turns each column into code or
// index arrays without a Python object per row. categories dictionary-encodes a column and
// renumbers the dictionary so that missing entries get -1 and the other values get dense codes in
// first-seen order. buckets casts a numeric column to float64, checks that every value is a whole,
// non-negative index and tracks the bound. for_each_record_batch type-checks each item of a
// partition. for_each_arrow_chunk buffers the batches, checks their column names against the
// learner's and re-slices them into kChunkRows-row tables. table_ only borrows the table, so the
// table must outlive the source.
class ArrowSource final : public ColumnSource {
   public:
    // `table` is a pyarrow Table of one chunk, its columns in the learner's order.
    explicit ArrowSource(nb::handle table)
        : table_(table), rows_(nb::cast<std::size_t>(table.attr("num_rows"))),
          pa_(nb::module_::import_("pyarrow")), pc_(nb::module_::import_("pyarrow.compute")) {}

    std::size_t size() const override { return rows_; }

    // A column that is already dictionary-typed is decoded first, so the encoding always runs on
    // plain values. An encoding failure becomes a TypeError naming the column and its type.
    CategoryColumn categories(std::size_t column, nb::handle name) const override {
        nb::object array = array_of(column);
        if (nb::cast<bool>(pa_.attr("types").attr("is_dictionary")(array.attr("type"))))
            array = array.attr("dictionary_decode")();
        nb::object encoded;
        try {
            encoded = pc_.attr("dictionary_encode")(array);
        } catch (nb::python_error& e) {
            PyErr_Format(PyExc_TypeError, "column %R of type %S cannot be counted as categories (%S)", name.ptr(),
                         nb::object(array.attr("type")).ptr(), e.value().ptr());
            throw nb::python_error();
        }
        // The indices are cast to int64 and null rows are filled with -1 before the numpy view, so
        // each row has exactly one int64 code.
        auto indices = host::detail::view_as<std::int64_t>(
            encoded.attr("indices").attr("cast")(pa_.attr("int64")()).attr("fill_null")(-1).attr("to_numpy")());
        nb::object dictionary = encoded.attr("dictionary").attr("to_pylist")();
        // A NaN of a float column is a value to Arrow but missing to the learner.
        PyObject* pandas_na = nb::module_::import_("pandas").attr("NA").ptr();
        CategoryColumn out;
        std::vector<std::int64_t> renumbered;
        // Renumbering example: the dictionary ["a", NaN, "b"] gives renumbered [0, -1, 1] and
        // values ["a", "b"]. Row codes 0, 1, 2 then become 0, -1, 1.
        for (nb::handle value : dictionary) {
            const bool missing = is_missing(value.ptr(), pandas_na);
            renumbered.push_back(missing ? -1 : static_cast<std::int64_t>(out.values.size()));
            if (!missing) out.values.push_back(nb::borrow(value));
        }
        out.codes.resize(rows_);
        for (std::size_t i = 0; i < rows_; ++i) {
            const std::int64_t code = indices.values[i];
            out.codes[i] = code < 0 ? -1 : renumbered[static_cast<std::size_t>(code)];
        }
        return out;
    }

    // Only integer and floating Arrow types are accepted. `floating` records which one it was for
    // the caller.
    BucketColumn buckets(std::size_t column, nb::handle name) const override {
        nb::object array = array_of(column);
        nb::object type = array.attr("type");
        nb::object types = pa_.attr("types");
        const bool floating = nb::cast<bool>(types.attr("is_floating")(type));
        if (!floating && !nb::cast<bool>(types.attr("is_integer")(type))) {
            PyErr_Format(PyExc_TypeError, "bucket column %R holds values of type %S; bucket indices are numbers",
                         name.ptr(), type.ptr());
            throw nb::python_error();
        }
        // Nulls are filled with NaN after the cast to float64, so a null and a float NaN both end
        // up as index -1.
        nb::object nan = nb::float_(NAN);
        auto values = host::detail::view_as<double>(
            array.attr("cast")(pa_.attr("float64")()).attr("fill_null")(nan).attr("to_numpy")("zero_copy_only"_a = false));
        BucketColumn out;
        out.floating = floating;
        out.indices.resize(rows_);
        for (std::size_t i = 0; i < rows_; ++i) {
            const double index = values.values[i];
            if (std::isnan(index)) {
                out.indices[i] = -1;
                continue;
            }
            // Values are accepted only when they are whole numbers from 0 up to, but not
            // including, 2147483648 (2^31). For example, 3.0 becomes 3, while 2.5 or -1 raises
            // ValueError.
            if (!(index >= 0 && index < 2147483648.0) || std::trunc(index) != index) {
                PyErr_Format(PyExc_ValueError, "bucket column %R holds %R, which is not a bucket index (a whole number "
                             "from 0)", name.ptr(), nb::float_(index).ptr());
                throw nb::python_error();
            }
            out.indices[i] = static_cast<std::int64_t>(index);
            // bound is raised to one past the largest index seen, so indices 0, 4, 2 leave it at 5
            // or more.
            if (out.indices[i] >= out.bound) out.bound = out.indices[i] + 1;
        }
        return out;
    }

    bool integers(std::size_t column) const override {
        return nb::cast<bool>(pa_.attr("types").attr("is_integer")(array_of(column).attr("type")));
    }

   private:
    // A column with no chunks becomes an empty array of its own type. Otherwise the chunks are
    // combined into one contiguous array for the views above.
    nb::object array_of(std::size_t column) const {
        nb::object chunked = table_.attr("column")(column);
        if (nb::cast<std::size_t>(chunked.attr("num_chunks")) == 0)
            return pa_.attr("array")(nb::list(), "type"_a = chunked.attr("type"));
        return chunked.attr("combine_chunks")();
    }

    nb::handle table_;
    std::size_t rows_;
    nb::module_ pa_, pc_;
};

// Calls `on_batch` with each pyarrow RecordBatch of the iterator `batches`;
// anything else is refused with a TypeError.
template <class OnBatch>
void for_each_record_batch(nb::handle batches, OnBatch on_batch) {
    nb::object batch_type = nb::module_::import_("pyarrow").attr("RecordBatch");
    // A null iterator means the object is not iterable, and the pending Python error is raised.
    nb::object iterator = nb::steal(PyObject_GetIter(batches.ptr()));
    if (!iterator.is_valid()) throw nb::python_error();
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        nb::object batch = nb::steal(item);
        if (!nb::isinstance(batch, batch_type)) {
            PyErr_Format(PyExc_TypeError, "an Arrow partition holds pyarrow RecordBatch objects, got %.200s",
                         Py_TYPE(item)->tp_name);
            throw nb::python_error();
        }
        on_batch(batch);
    }
    // PyIter_Next returns null both at the end and on an error. PyErr_Occurred tells an exception
    // raised by the iterator apart from normal exhaustion.
    if (PyErr_Occurred()) throw nb::python_error();
}

// Cuts an iterator of record batches into tables of kChunkRows rows (the last
// one shorter) and calls `on_chunk` with each.
template <class OnChunk>
void for_each_arrow_chunk(nb::handle batches, nb::handle columns, OnChunk on_chunk) {
    nb::module_ pa = nb::module_::import_("pyarrow");
    // Each batch's schema names must equal this list exactly, in the same order.
    nb::list names = nb::steal<nb::list>(PySequence_List(columns.ptr()));
    nb::list pending;
    std::size_t pending_rows = 0;
    // flush builds one table from the pending batches and passes its first `rows` rows on. The
    // rest is kept as the new pending batches. For example, with kChunkRows of 10000, batches of
    // 6000 and 7000 rows give one 10000-row chunk and leave 3000 rows pending.
    auto flush = [&](std::size_t rows) {
        nb::object table = pa.attr("Table").attr("from_batches")(pending);
        on_chunk(table.attr("slice")(0, rows));
        nb::object rest = table.attr("slice")(rows);
        pending = nb::steal<nb::list>(PySequence_List(rest.attr("to_batches")().ptr()));
        pending_rows -= rows;
    };
    for_each_record_batch(batches, [&](nb::handle batch) {
        nb::object batch_names = batch.attr("schema").attr("names");
        if (!batch_names.equal(names)) {
            PyErr_Format(PyExc_ValueError, "a record batch has the columns %S, but the learner's columns are %S",
                         batch_names.ptr(), names.ptr());
            throw nb::python_error();
        }
        pending.append(batch);
        pending_rows += nb::cast<std::size_t>(batch.attr("num_rows"));
        while (pending_rows >= kChunkRows) flush(kChunkRows);
    });
    // The last, shorter chunk is flushed here. When the partition had no rows, on_chunk is never
    // called.
    if (pending_rows > 0) flush(pending_rows);
}

}  // namespace one_pass
