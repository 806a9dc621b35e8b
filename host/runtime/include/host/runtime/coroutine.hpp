// Coroutines written in C++ that the host awaits like its own.
//
// A function returning host::Coroutine is a C++20 coroutine: it may
// `co_await` any Python awaitable (a future, a task, an `async def`
// coroutine, an aiohttp request) or another host::Coroutine, and it ends with
// `co_return` of a Python object. host::def_coroutine exposes it as a
// coroutine function: calling it gives a coroutine object that an asyncio
// loop drives through send/throw/close, so `await`, `asyncio.create_task`,
// `asyncio.run` and decorators that check `inspect.iscoroutinefunction`
// (async-lru) accept it.
//
// The body runs only inside send/throw, with the GIL held, like Python code.
// Its parameters must be owning values (nb::object, not nb::handle or
// references): they live in the coroutine frame, which outlives the call.
// `co_await` may not stand in a catch handler; to await clean-up after a
// failure, await host::attempt(...) to get an Outcome and rethrow it later.
#pragma once

#include <nanobind/nanobind.h>

#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

namespace host {
namespace nb = nanobind;

class Coroutine;

// What an awaited operation gave: its value, or the exception it raised.
class Outcome {
   public:
    Outcome(nb::object value, std::exception_ptr failure)
        : value_(std::move(value)), failure_(std::move(failure)) {}

    bool failed() const noexcept { return static_cast<bool>(failure_); }

    // The Python exception of a failure, or None.
    nb::object exception() const {
        if (!failure_) return nb::none();
        try {
            std::rethrow_exception(failure_);
        } catch (const nb::python_error& e) {
            return nb::borrow(e.value());
        } catch (...) {
            return nb::none();
        }
    }

    // The value, or the exception raised again.
    nb::object get() && {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return std::move(value_);
    }

   private:
    nb::object value_;
    std::exception_ptr failure_;
};

// `co_await host::attempt(x)` awaits x and gives an Outcome instead of throwing.
template <typename Awaitable>
struct Attempt {
    Awaitable awaitable;
};
template <typename Awaitable>
Attempt<std::decay_t<Awaitable>> attempt(Awaitable&& awaitable) {
    return {std::forward<Awaitable>(awaitable)};
}

namespace coroutine_detail {

struct Promise;
using Handle = std::coroutine_handle<Promise>;

// The iterator that drives `await awaitable`, found as Python's await does.
nb::object awaitable_iterator(nb::handle awaitable);
// A C++ coroutine as a Python coroutine object (defined in coroutine_object.hpp).
nb::object to_python(Coroutine&& coroutine, nb::handle name, nb::handle qualname);

// The shared state of a body and the bridge that drives it. While the body is
// suspended, `awaited` is the iterator it waits on; the bridge passes the
// iterator's result (or exception) back through `delivered`.
struct Promise {
    nb::object result;
    std::exception_ptr failure;
    nb::object awaited;
    nb::object delivered;
    std::exception_ptr delivered_failure;
    // The body's parameters that hold Python objects or bodies not yet
    // started, where they live in the frame: the garbage collector is shown
    // them, so a cycle through a suspended body can be collected.
    std::vector<const nb::object*> held_objects;
    std::vector<const Coroutine*> held_bodies;

    // The compiler passes the frame's copies of the body's parameters.
    template <typename... Parameters>
    explicit Promise(const Parameters&... parameters) {
        (hold(parameters), ...);
    }
    template <typename Parameter>
    void hold(const Parameter& parameter) {
        if constexpr (std::is_base_of_v<nb::object, Parameter>)
            held_objects.push_back(&parameter);
        else if constexpr (std::is_same_v<Parameter, Coroutine>)
            held_bodies.push_back(&parameter);
    }

    Coroutine get_return_object() noexcept;
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(nb::object value) noexcept { result = std::move(value); }
    void unhandled_exception() noexcept { failure = std::current_exception(); }

    struct Awaiter;
    struct CapturingAwaiter;
    Awaiter await_transform(nb::handle awaitable);
    // A temporary awaitable is let go once its iterator is found, so the
    // frame holds no reference the garbage collector cannot see.
    Awaiter await_transform(nb::object&& awaitable);
    Awaiter await_transform(Coroutine&& nested);
    template <typename Awaitable>
    CapturingAwaiter await_transform(Attempt<Awaitable>&& attempt);
};

struct Promise::Awaiter {
    Promise& promise;
    nb::object iterator;

    bool await_ready() const noexcept { return false; }
    void await_suspend(Handle) noexcept { promise.awaited = std::move(iterator); }
    nb::object await_resume() {
        if (promise.delivered_failure)
            std::rethrow_exception(std::exchange(promise.delivered_failure, nullptr));
        return std::move(promise.delivered);
    }
};

struct Promise::CapturingAwaiter : Awaiter {
    Outcome await_resume() noexcept {
        return {std::move(promise.delivered), std::exchange(promise.delivered_failure, nullptr)};
    }
};

}  // namespace coroutine_detail

// The return type of a C++ coroutine body; owns the suspended frame until the
// bridge takes it over.
class Coroutine {
   public:
    using promise_type = coroutine_detail::Promise;

    explicit Coroutine(coroutine_detail::Handle handle) noexcept : handle_(handle) {}
    Coroutine(Coroutine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Coroutine& operator=(Coroutine&&) = delete;
    ~Coroutine() {
        if (handle_) handle_.destroy();
    }

    coroutine_detail::Handle release() noexcept { return std::exchange(handle_, {}); }
    coroutine_detail::Handle pending() const noexcept { return handle_; }

   private:
    coroutine_detail::Handle handle_;
};

namespace coroutine_detail {

inline Coroutine Promise::get_return_object() noexcept {
    return Coroutine(Handle::from_promise(*this));
}

inline Promise::Awaiter Promise::await_transform(nb::handle awaitable) {
    return {*this, awaitable_iterator(awaitable)};
}

inline Promise::Awaiter Promise::await_transform(nb::object&& awaitable) {
    const nb::object taken = std::move(awaitable);
    return await_transform(nb::handle(taken));
}

inline Promise::Awaiter Promise::await_transform(Coroutine&& nested) {
    return await_transform(to_python(std::move(nested), nb::none(), nb::none()));
}

template <typename Awaitable>
Promise::CapturingAwaiter Promise::await_transform(Attempt<Awaitable>&& attempt) {
    return {await_transform(std::move(attempt.awaitable))};
}

inline nb::object awaitable_iterator(nb::handle awaitable) {
    PyObject* object = awaitable.ptr();
    // Native coroutines, and generators marked by types.coroutine, drive themselves.
    if (PyCoro_CheckExact(object)) return nb::borrow(awaitable);
    if (PyGen_CheckExact(object)) {
        const long flags = nb::cast<long>(awaitable.attr("gi_code").attr("co_flags"));
        if (flags & CO_ITERABLE_COROUTINE) return nb::borrow(awaitable);
    }
    PyTypeObject* type = Py_TYPE(object);
    unaryfunc await = type->tp_as_async ? type->tp_as_async->am_await : nullptr;
    if (!await) {
        PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression",
                     type->tp_name);
        throw nb::python_error();
    }
    nb::object iterator = nb::steal(await(object));
    if (!iterator.is_valid()) throw nb::python_error();
    if (PyCoro_CheckExact(iterator.ptr())) {
        PyErr_SetString(PyExc_TypeError, "__await__() returned a coroutine");
        throw nb::python_error();
    }
    if (!PyIter_Check(iterator.ptr())) {
        PyErr_Format(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'",
                     Py_TYPE(iterator.ptr())->tp_name);
        throw nb::python_error();
    }
    return iterator;
}

}  // namespace coroutine_detail
}  // namespace host

#include "host/runtime/coroutine_object.hpp"
#include "host/runtime/coroutine_function.hpp"
