// The EFIAPI functions the simulated machine puts into the tables it
// publishes (boot and runtime services, protocol instances).
//
// A table member is a Microsoft x64 function pointer; the C++ code behind it
// is an ordinary member function. Forward<&Class::Member> is an EFIAPI
// function generated from the member's own signature that finds the object
// the way the class says and calls the member:
//
//  - a part of the machine (the pool, the handle database, the shell...)
//    declares `static Class& Current();` (the current machine's part); the
//    generated function takes Member's parameters:
//        Bs.AllocatePool = Forward<&Pool::LockedAllocatePool>;
//  - an object behind a protocol instance declares
//    `static Class* From(Protocol* This)` (nullptr for a This that is not
//    one of its instances); the generated function takes `Protocol* This`
//    first, then Member's parameters, and answers EFI_INVALID_PARAMETER for
//    a This that From refuses:
//        Record.Protocol.OutputString = Forward<&TextOutput::OutputString>;
//  - a static function whose first parameter is such an object pointer is
//    called with the object From found; any other static function is called
//    as it is. Forward<Target, Key...> passes Key... to From after This (the
//    file protocol names the member that was called).
//
// The assignment into the table is the type check: function pointer types
// never convert into one another, so a member whose parameters differ from
// the table member's, or a generated function without EFIAPI, does not
// compile. Checks, trace hooks and status conversions belong in the member
// functions; the generated functions only find the object and forward.
//
// Stub(Member) fills a member nobody provides: EFI_UNSUPPORTED for a status,
// NULL for a pointer, nothing for a void member, 0 otherwise (variadic
// members too); Stub<Value>(Member) answers Value whatever it is given.
#pragma once

#include <cstddef>
#include <type_traits>

#include "uefi/uefi.h"

namespace sim {

// A string usable as a template argument: Forward<&FileOps::Read,
// Label{"Read"}> hands "Read" to From. The constructor is implicit, so "Read"
// converts where a Label parameter is declared.
template <std::size_t N>
struct Label {
  char Text[N];
  constexpr Label(const char (&S)[N]) {
    for (std::size_t I = 0; I < N; ++I) Text[I] = S[I];
  }
  constexpr operator const char*() const { return Text; }
};

namespace thunk_detail {

// T declares `static T* From(Protocol* This, ...)`.
template <typename T>
concept FoundByThis = std::is_class_v<T> && requires {
  &T::From;
};

template <typename Fn>
struct FromSignature;
template <typename T, typename P, typename... K>
struct FromSignature<T* (*)(P*, K...)> {
  using Protocol = P;
};
template <typename T>
using ProtocolOf = typename FromSignature<decltype(&T::From)>::Protocol;

template <typename T, auto... Key>
T* Find(ProtocolOf<T>* This) {
  return T::From(This, Key...);
}

template <typename Fn, Fn Target, auto... Key>
struct Forwarder;

// A member function of a machine part.
template <typename C, typename R, typename... A, R (C::*Target)(A...), auto... Key>
struct Forwarder<R (C::*)(A...), Target, Key...> {
  static R EFIAPI Call(A... Args) { return (C::Current().*Target)(Args...); }
};

// A const member function of a machine part.
template <typename C, typename R, typename... A, R (C::*Target)(A...) const, auto... Key>
struct Forwarder<R (C::*)(A...) const, Target, Key...> {
  static R EFIAPI Call(A... Args) { return (C::Current().*Target)(Args...); }
};

// A member function of the object behind a protocol instance.
template <typename C, typename R, typename... A, R (C::*Target)(A...), auto... Key>
requires FoundByThis<C>
struct Forwarder<R (C::*)(A...), Target, Key...> {
  static_assert(std::is_same_v<R, EFI_STATUS>, "a refused This answers a status");
  static R EFIAPI Call(ProtocolOf<C>* This, A... Args) {
    C* Object = Find<C, Key...>(This);
    if (Object == nullptr) return EFI_INVALID_PARAMETER;
    return (Object->*Target)(Args...);
  }
};

// A static function: called as it is.
template <typename R, typename... A, R (*Target)(A...), auto... Key>
struct Forwarder<R (*)(A...), Target, Key...> {
  static_assert(sizeof...(Key) == 0, "nothing to pass the keys to");
  static R EFIAPI Call(A... Args) { return Target(Args...); }
};

// A static function whose first parameter is the object behind the instance.
template <typename C, typename R, typename... A, R (*Target)(C*, A...), auto... Key>
requires FoundByThis<C>
struct Forwarder<R (*)(C*, A...), Target, Key...> {
  static_assert(std::is_same_v<R, EFI_STATUS>, "a refused This answers a status");
  static R EFIAPI Call(ProtocolOf<C>* This, A... Args) {
    C* Object = Find<C, Key...>(This);
    if (Object == nullptr) return EFI_INVALID_PARAMETER;
    return Target(Object, Args...);
  }
};

template <typename R>
constexpr R Unprovided() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_same_v<R, EFI_STATUS>) {
    return EFI_UNSUPPORTED;
  } else if constexpr (!std::is_void_v<R>) {
    return R{};
  }
}

template <typename Fn>
struct Unsupported;
template <typename R, typename... A>
struct Unsupported<R(EFIAPI*)(A...)> {
  static R EFIAPI Call(A...) { return Unprovided<R>(); }
};
template <typename R, typename... A>
struct Unsupported<R(EFIAPI*)(A..., ...)> {
  static R EFIAPI Call(A..., ...) { return Unprovided<R>(); }
};

template <typename Fn, auto Value>
struct Answering;
template <typename R, typename... A, auto Value>
struct Answering<R(EFIAPI*)(A...), Value> {
  static R EFIAPI Call(A...) { return R(Value); }
};

}  // namespace thunk_detail

// The EFIAPI function that finds Target's object and calls Target (above).
template <auto Target, auto... Key>
inline constexpr auto Forward = &thunk_detail::Forwarder<decltype(Target), Target, Key...>::Call;

// Fills Member with a function that answers what an unprovided member
// answers: EFI_UNSUPPORTED, NULL, nothing or 0.
template <typename Fn>
void Stub(Fn& Member) {
  Member = &thunk_detail::Unsupported<Fn>::Call;
}

// Fills Member with a function that answers Value.
template <auto Value, typename Fn>
void Stub(Fn& Member) {
  Member = &thunk_detail::Answering<Fn, Value>::Call;
}

namespace thunk_detail {

// The generated functions carry EFIAPI: calls from code compiled for the
// Microsoft x64 convention reach them correctly.
struct CheckPart {
  static CheckPart& Current();
  EFI_STATUS Get(UINTN* Size);
};
static_assert(
    std::is_same_v<decltype(Forward<&CheckPart::Get>), EFI_STATUS(EFIAPI* const)(UINTN*)>);
static_assert(!std::is_same_v<decltype(Forward<&CheckPart::Get>), EFI_STATUS (*const)(UINTN*)>);

}  // namespace thunk_detail

}  // namespace sim
