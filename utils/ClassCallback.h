// class_callback: a plain C function that forwards to a member function, the object travelling as
// the library's user-data pointer (GLib sources, signals, async results, libcurl callbacks).
#pragma once

#include <type_traits>

template <typename Class, typename MemFn, MemFn Fn> struct class_callback;

// User data last (GLib's habit): class_callback<C, decltype(&C::f), &C::f>::last.
// User data first: ...::first. Both forward the other arguments and the result unchanged.
template <typename Class, typename R, typename... Args, R (Class::*Fn)(Args...)>
struct class_callback<Class, R (Class::*)(Args...), Fn> {
    static R last(Args... args, void* self) { return (static_cast<Class*>(self)->*Fn)(args...); }
    static R first(void* self, Args... args) { return (static_cast<Class*>(self)->*Fn)(args...); }
};

// The user-data-last trampoline of Class::member, as a function pointer for a C registration.
#define QOV_CALLBACK(Class, member) (&class_callback<Class, decltype(&Class::member), &Class::member>::last)
