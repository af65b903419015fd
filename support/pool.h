// Pool memory through the boot services, and a scoped owner that frees it.
#pragma once

#include "support/efi_lib.h"
#include "support/memory.h"

// Boot-services data; NULL when the pool is exhausted (or Size is 0 and the
// pool refuses it).
VOID* AllocatePool(UINTN Size);
VOID* AllocateZeroPool(UINTN Size);
// A new pool copy of Size bytes of Source; NULL when out of memory.
VOID* AllocateCopyPool(UINTN Size, const VOID* Source);
// Frees a block from AllocatePool; NULL is ignored.
VOID FreePool(VOID* Buffer);

// Owns one pool block; frees it when it leaves scope unless released.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T* Pointer) : Pointer_(Pointer) {}
  PoolPtr(const PoolPtr&) = delete;
  PoolPtr& operator=(const PoolPtr&) = delete;
  PoolPtr(PoolPtr&& Other) : Pointer_(Other.Release()) {}
  PoolPtr& operator=(PoolPtr&& Other) {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  ~PoolPtr() { Reset(); }

  T* Get() const { return Pointer_; }
  T* operator->() const { return Pointer_; }
  T& operator*() const { return *Pointer_; }
  T& operator[](UINTN Index) const { return Pointer_[Index]; }
  explicit operator bool() const { return Pointer_ != nullptr; }

  // Hands the block to the caller; this owner forgets it.
  T* Release() {
    T* P = Pointer_;
    Pointer_ = nullptr;
    return P;
  }
  void Reset(T* Pointer = nullptr) {
    if (Pointer_ != nullptr) FreePool(Pointer_);
    Pointer_ = Pointer;
  }
  // For OUT parameters: frees what is held and gives the address to fill.
  T** Receive() {
    Reset();
    return &Pointer_;
  }

 private:
  T* Pointer_ = nullptr;
};

// Allocates Count zero-filled objects of T; NULL on overflow or exhaustion.
template <typename T>
T* AllocateZeroArray(UINTN Count) {
  UINTN Bytes;
  if (!CheckedMul(Count, sizeof(T), &Bytes)) return nullptr;
  return static_cast<T*>(AllocateZeroPool(Bytes));
}
