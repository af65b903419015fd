// The type knows its GUID: kGuidOf<T> names the GUID a protocol table is
// installed under. A protocol without a specialisation does not compile.
#pragma once

#include "uefi/base.h"

template <typename Protocol>
inline constexpr const EFI_GUID& kGuidOf = Protocol::kMissingGuidSpecialisation;

#define EFI_DECLARE_GUID_OF(Type, Guid) \
  template <>                           \
  inline constexpr const EFI_GUID& kGuidOf<Type> = Guid
