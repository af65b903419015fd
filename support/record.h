// A driver's private record from the protocol table embedded in it.
//
//   struct MY_RECORD { UINT32 Signature; ...; MY_PROTOCOL Table; };
//   MY_RECORD* Record = RecordFrom<&MY_RECORD::Table>(This, kMySignature);
//
// The record's UINT32 member Signature must hold Signature; a table that is
// not one of ours (wrong signature, NULL) gives NULL. The signature word of a
// foreign pointer may sit anywhere, so it is read byte by byte before the
// address is taken for a record.
#pragma once

#include "support/memory.h"
#include "uefi/base.h"

namespace record_detail {

template <typename M>
struct MemberOf;
template <typename R, typename F>
struct MemberOf<F R::*> {
  using Record = R;
  using Field = F;
};

// Offset of the member Member within its record (a standard-layout type).
template <auto Member>
UINTN OffsetOf() {
  using Record = typename MemberOf<decltype(Member)>::Record;
  alignas(Record) static constexpr UINT8 Storage[sizeof(Record)] = {};
  const Record* Probe = reinterpret_cast<const Record*>(Storage);
  return static_cast<UINTN>(reinterpret_cast<const UINT8*>(&(Probe->*Member)) - Storage);
}

}  // namespace record_detail

template <auto Member>
typename record_detail::MemberOf<decltype(Member)>::Record* RecordFrom(
    const typename record_detail::MemberOf<decltype(Member)>::Field* This, UINT32 Signature) {
  using Record = typename record_detail::MemberOf<decltype(Member)>::Record;
  static_assert(__is_standard_layout(Record), "a record is plain data");
  if (This == nullptr) return nullptr;
  const UINT8* Base = reinterpret_cast<const UINT8*>(This) - record_detail::OffsetOf<Member>();
  UINT32 Found;
  CopyMem(&Found, Base + __builtin_offsetof(Record, Signature), sizeof Found);
  return Found == Signature ? reinterpret_cast<Record*>(const_cast<UINT8*>(Base)) : nullptr;
}
