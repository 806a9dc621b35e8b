// The coroutine object of a C++ coroutine: a Python type with the coroutine
// protocol (send, throw, close, __await__ and the fast am_send slot), so an
// asyncio task drives it as it drives an `async def` coroutine. It takes part
// in garbage collection as Python's coroutines do. Included by
// host/runtime/coroutine.hpp.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>

#include "host/runtime/coroutine.hpp"
#include "host/runtime/errors.hpp"

namespace host::coroutine_detail {

struct CoroutineObject {
    PyObject_HEAD
    Handle handle;  // null once the body has finished or been closed
    PyObject* name;
    PyObject* qualname;
    bool started;
    // From the moment send/throw/close takes over until it returns, including
    // while the body's awaited iterator runs: code that iterator calls must
    // not resume, close or free the frame under the bridge's feet.
    bool running;
};

// Marks a coroutine running for the life of the scope.
class RunningScope {
   public:
    explicit RunningScope(CoroutineObject* coroutine) : coroutine_(coroutine) {
        coroutine_->running = true;
    }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
    ~RunningScope() { coroutine_->running = false; }

   private:
    CoroutineObject* coroutine_;
};

inline CoroutineObject* as_coroutine(PyObject* self) {
    return reinterpret_cast<CoroutineObject*>(self);
}

inline void discard_frame(CoroutineObject* self) {
    if (self->handle) std::exchange(self->handle, {}).destroy();
}

// Takes the value out of a pending StopIteration; false when another error is pending.
inline bool fetch_stop_iteration(PyObject** value) {
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return false;
    PyObject* stop = PyErr_GetRaisedException();
    *value = PyObject_GetAttrString(stop, "value");
    Py_DECREF(stop);
    return *value != nullptr;
}

// As Python does, a StopIteration that escapes a body becomes a RuntimeError.
inline void replace_stop_iteration() {
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return;
    PyObject* stop = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError, "coroutine raised StopIteration");
    PyObject* error = PyErr_GetRaisedException();
    PyException_SetCause(error, Py_NewRef(stop));
    PyException_SetContext(error, stop);
    PyErr_SetRaisedException(error);
}

// Throws `exception` into the iterator the body waits on, as `await` does:
// GeneratorExit closes the iterator; other exceptions go to its throw()
// when it has one. PYGEN_ERROR leaves the error for the body.
inline PySendResult throw_into(PyObject* iterator, PyObject* exception, PyObject** out) {
    if (PyErr_GivenExceptionMatches(exception, PyExc_GeneratorExit)) {
        PyObject* close = PyObject_GetAttrString(iterator, "close");
        if (!close) PyErr_Clear();
        PyObject* closed = close ? PyObject_CallNoArgs(close) : Py_NewRef(Py_None);
        Py_XDECREF(close);
        if (!closed) return PYGEN_ERROR;
        Py_DECREF(closed);
        PyErr_SetRaisedException(Py_NewRef(exception));
        return PYGEN_ERROR;
    }
    PyObject* thrower = PyObject_GetAttrString(iterator, "throw");
    if (!thrower) {
        PyErr_Clear();
        PyErr_SetRaisedException(Py_NewRef(exception));
        return PYGEN_ERROR;
    }
    *out = PyObject_CallOneArg(thrower, exception);
    Py_DECREF(thrower);
    if (*out) return PYGEN_NEXT;
    return fetch_stop_iteration(out) ? PYGEN_RETURN : PYGEN_ERROR;
}

// The awaited iterator finished: its result or error goes to the body.
inline void hand_over(Promise& promise, PySendResult status, PyObject*& out) {
    promise.awaited.reset();
    if (status == PYGEN_RETURN)
        promise.delivered = nb::steal(std::exchange(out, nullptr));
    else
        promise.delivered_failure = std::make_exception_ptr(nb::python_error());
}

inline PySendResult finish(CoroutineObject* self, PyObject** out) {
    Promise& promise = self->handle.promise();
    std::exception_ptr failure = std::move(promise.failure);
    nb::object result = std::move(promise.result);
    discard_frame(self);
    *out = nullptr;
    if (failure) {
        set_python_error(failure, "unknown C++ exception in a coroutine");
        replace_stop_iteration();
        return PYGEN_ERROR;
    }
    *out = result.release().ptr();
    return PYGEN_RETURN;
}

// Delivers a value (or, when `exception` is set, an exception) to where the
// body waits and runs it until it waits on something not yet done
// (PYGEN_NEXT, *out to be yielded to the driver), returns (PYGEN_RETURN,
// *out its result) or raises (PYGEN_ERROR).
inline PySendResult advance(CoroutineObject* self, PyObject* value, PyObject* exception,
                            PyObject** out) {
    *out = nullptr;
    if (self->running) {
        PyErr_SetString(PyExc_ValueError, "coroutine already executing");
        return PYGEN_ERROR;
    }
    if (!self->handle) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        return PYGEN_ERROR;
    }
    const RunningScope running(self);
    Promise& promise = self->handle.promise();
    if (!self->started) {
        if (exception) {  // thrown in before the body ran: the body never runs
            discard_frame(self);
            PyErr_SetRaisedException(Py_NewRef(exception));
            return PYGEN_ERROR;
        }
        if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "can't send non-None value to a just-started coroutine");
            return PYGEN_ERROR;
        }
        self->started = true;
    } else {
        PyObject* iterator = promise.awaited.ptr();
        const PySendResult status =
            exception ? throw_into(iterator, exception, out) : PyIter_Send(iterator, value, out);
        if (status == PYGEN_NEXT) return status;
        hand_over(promise, status, *out);
    }
    for (;;) {
        self->handle.resume();
        if (self->handle.done()) return finish(self, out);
        const PySendResult status = PyIter_Send(promise.awaited.ptr(), Py_None, out);
        if (status == PYGEN_NEXT) return status;
        hand_over(promise, status, *out);
    }
}

// A finished body raises StopIteration carrying its result, as generators do.
inline PyObject* result_to_stop_iteration(PySendResult status, PyObject* out) {
    if (status == PYGEN_NEXT) return out;
    if (status == PYGEN_RETURN) {
        if (out == Py_None) {
            PyErr_SetNone(PyExc_StopIteration);
        } else {
            PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, out);
            if (stop) PyErr_SetRaisedException(stop);
        }
        Py_DECREF(out);
    }
    return nullptr;
}

inline PySendResult am_send(PyObject* self, PyObject* value, PyObject** out) {
    return advance(as_coroutine(self), value, nullptr, out);
}

inline PyObject* send(PyObject* self, PyObject* value) {
    PyObject* out;
    const PySendResult status = advance(as_coroutine(self), value, nullptr, &out);
    return result_to_stop_iteration(status, out);
}

inline PyObject* iternext(PyObject* self) { return send(self, Py_None); }

// throw(exception) or the older throw(type[, value[, traceback]]).
inline PyObject* throw_(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected 1 to 3 arguments, got %zd", nargs);
        return nullptr;
    }
    if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning,
                                  "the (type, exc, tb) signature of throw() is deprecated, use the "
                                  "single-arg signature instead.",
                                  1) < 0)
        return nullptr;
    PyObject* kind = args[0];
    PyObject* value = nargs > 1 ? args[1] : Py_None;
    PyObject* exception;
    if (PyExceptionInstance_Check(kind)) {
        if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        exception = Py_NewRef(kind);
    } else if (PyExceptionClass_Check(kind)) {
        if (PyObject_IsInstance(value, kind) == 1)
            exception = Py_NewRef(value);
        else if (value == Py_None)
            exception = PyObject_CallNoArgs(kind);
        else if (PyTuple_Check(value))
            exception = PyObject_Call(kind, value, nullptr);
        else
            exception = PyObject_CallOneArg(kind, value);
        if (!exception) return nullptr;
    } else {
        PyErr_Format(PyExc_TypeError,
                     "exceptions must be classes or instances deriving from BaseException, "
                     "not %.100s",
                     Py_TYPE(kind)->tp_name);
        return nullptr;
    }
    if (nargs > 2 && args[2] != Py_None && PyException_SetTraceback(exception, args[2]) < 0) {
        Py_DECREF(exception);
        return nullptr;
    }
    PyObject* out;
    const PySendResult status = advance(as_coroutine(self), nullptr, exception, &out);
    Py_DECREF(exception);
    return result_to_stop_iteration(status, out);
}

// Raises GeneratorExit where the body waits, which must let it end.
inline PyObject* close(PyObject* self, PyObject*) {
    CoroutineObject* coroutine = as_coroutine(self);
    if (coroutine->running) {
        PyErr_SetString(PyExc_ValueError, "coroutine already executing");
        return nullptr;
    }
    if (!coroutine->started || !coroutine->handle) {
        discard_frame(coroutine);
        Py_RETURN_NONE;
    }
    PyObject* exit = PyObject_CallNoArgs(PyExc_GeneratorExit);
    if (!exit) return nullptr;
    PyObject* out;
    const PySendResult status = advance(coroutine, nullptr, exit, &out);
    Py_DECREF(exit);
    if (status == PYGEN_NEXT) {
        Py_DECREF(out);
        PyErr_SetString(PyExc_RuntimeError, "coroutine ignored GeneratorExit");
        return nullptr;
    }
    if (status == PYGEN_RETURN) {
        Py_DECREF(out);
        Py_RETURN_NONE;
    }
    if (PyErr_ExceptionMatches(PyExc_GeneratorExit) ||
        PyErr_ExceptionMatches(PyExc_StopIteration)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

inline PyObject* await_self(PyObject* self) { return Py_NewRef(self); }

// As for Python coroutines: a suspended body is closed when its object goes,
// and one that never ran is reported.
inline void finalize(PyObject* self) {
    CoroutineObject* coroutine = as_coroutine(self);
    if (!coroutine->handle) return;
    PyObject* pending = PyErr_GetRaisedException();
    if (!coroutine->started) {
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%S' was never awaited",
                             coroutine->qualname) < 0)
            PyErr_WriteUnraisable(self);
    } else {
        PyObject* closed = close(self, nullptr);
        if (closed)
            Py_DECREF(closed);
        else
            PyErr_WriteUnraisable(self);
    }
    PyErr_SetRaisedException(pending);
}

// What a suspended body holds: its Python parameters, the bodies passed to it
// that have not started, and the iterator it waits on.
inline int traverse_body(Handle handle, visitproc visit, void* arg) {
    const Promise& promise = handle.promise();
    for (const nb::object* held : promise.held_objects) Py_VISIT(held->ptr());
    for (const Coroutine* body : promise.held_bodies)
        if (body->pending())
            if (const int found = traverse_body(body->pending(), visit, arg)) return found;
    Py_VISIT(promise.awaited.ptr());
    Py_VISIT(promise.delivered.ptr());
    Py_VISIT(promise.result.ptr());
    return 0;
}

inline int traverse(PyObject* self, visitproc visit, void* arg) {
    CoroutineObject* coroutine = as_coroutine(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(coroutine->name);
    Py_VISIT(coroutine->qualname);
    return coroutine->handle ? traverse_body(coroutine->handle, visit, arg) : 0;
}

// Breaks a cycle the finaliser could not: the frame goes without running
// the body again.
inline int clear(PyObject* self) {
    CoroutineObject* coroutine = as_coroutine(self);
    if (!coroutine->running) discard_frame(coroutine);
    return 0;
}

inline void dealloc(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
    PyObject_GC_UnTrack(self);
    CoroutineObject* coroutine = as_coroutine(self);
    discard_frame(coroutine);
    Py_XDECREF(coroutine->name);
    Py_XDECREF(coroutine->qualname);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

inline PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_coroutine(self)->name); }
inline PyObject* get_qualname(PyObject* self, void*) {
    return Py_NewRef(as_coroutine(self)->qualname);
}
inline PyObject* get_running(PyObject* self, void*) {
    return PyBool_FromLong(as_coroutine(self)->running);
}
inline PyObject* get_await(PyObject* self, void*) {
    CoroutineObject* coroutine = as_coroutine(self);
    PyObject* awaited =
        coroutine->handle ? coroutine->handle.promise().awaited.ptr() : nullptr;
    return Py_NewRef(awaited ? awaited : Py_None);
}

inline PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<coroutine object %S at %p>", as_coroutine(self)->qualname, self);
}

// One type per extension module (statics of inline functions are not shared
// between modules), created on first use and kept for the module's life.
inline PyTypeObject* coroutine_type() {
    static PyTypeObject* type = [] {
        static PyMethodDef methods[] = {
            {"send", send, METH_O, "Sends a value into the coroutine."},
            {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(throw_)),
             METH_FASTCALL, "Raises an exception where the coroutine waits."},
            {"close", close, METH_NOARGS, "Raises GeneratorExit where the coroutine waits."},
            {nullptr, nullptr, 0, nullptr}};
        static PyGetSetDef getset[] = {
            {"__name__", get_name, nullptr, nullptr, nullptr},
            {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
            {"cr_running", get_running, nullptr, nullptr, nullptr},
            {"cr_await", get_await, nullptr, nullptr, nullptr},
            {nullptr, nullptr, nullptr, nullptr, nullptr}};
        static PyType_Slot slots[] = {
            {Py_am_await, reinterpret_cast<void*>(await_self)},
            {Py_am_send, reinterpret_cast<void*>(am_send)},
            {Py_tp_iternext, reinterpret_cast<void*>(iternext)},
            {Py_tp_methods, methods},
            {Py_tp_getset, getset},
            {Py_tp_repr, reinterpret_cast<void*>(repr)},
            {Py_tp_finalize, reinterpret_cast<void*>(finalize)},
            {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
            {Py_tp_doc, const_cast<char*>("A coroutine written in C++.")},
            {0, nullptr}};
        static PyType_Spec type_spec = {"halden_tessel.coroutine", sizeof(CoroutineObject), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                       Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                   slots};
        PyObject* created = PyType_FromSpec(&type_spec);
        if (!created) throw nb::python_error();
        return reinterpret_cast<PyTypeObject*>(created);
    }();
    return type;
}

inline nb::object to_python(Coroutine&& coroutine, nb::handle name, nb::handle qualname) {
    PyTypeObject* type = coroutine_type();
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) throw nb::python_error();
    CoroutineObject* object = as_coroutine(self);
    object->handle = coroutine.release();
    object->name = Py_NewRef(name.ptr());
    object->qualname = Py_NewRef(qualname.ptr());
    object->started = false;
    object->running = false;
    return nb::steal(self);
}

}  // namespace host::coroutine_detail
