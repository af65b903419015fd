// The owner of a RAID service's answer: what one Execute answered (a record
// array or a GetKeyID text), or a record the caller built for the service,
// handed back through the service's FreeBuffer when the owner leaves scope.
//
// The count an answer goes back with is worked out here, once, by the
// service's rule: the whole records its Size gives (none for an answer
// shorter than one record), 1 for a GetKeyID text and for a record the
// caller built. So a caller never passes a count, and never a byte size
// where a count is meant.
//
// consumes RAID_MGMT_PROTOCOL or the name interface (the caller's, never
// opened here); produces nothing.
#pragma once

#include "raid_mgmt.h"

namespace raidconfig {

// One answer of Interface (RAID_MGMT_PROTOCOL or RAID_MGMT_NAME_PROTOCOL),
// handed back when the owner leaves scope unless released. Move-only.
template <typename Interface>
class ServiceAnswer {
 public:
  ServiceAnswer() = default;
  // A record the caller built for Service: a pool copy with its own texts
  // and arrays, which FreeBuffer frees with it (count 1).
  ServiceAnswer(Interface* Service, RAID_OBJECT_RECORD* Copy)
      : Service_(Service), Response_{RAID_RECORD_SIZE, {}, Copy, 0}, Count_(1) {}
  ServiceAnswer(const ServiceAnswer&) = delete;
  ServiceAnswer& operator=(const ServiceAnswer&) = delete;
  ServiceAnswer(ServiceAnswer&& Other)
      : Service_(Other.Service_), Response_(Other.Response_), Count_(Other.Count_) {
    Other.Forget();
  }
  ServiceAnswer& operator=(ServiceAnswer&& Other) {
    if (this != &Other) {
      Reset();
      Service_ = Other.Service_;
      Response_ = Other.Response_;
      Count_ = Other.Count_;
      Other.Forget();
    }
    return *this;
  }
  ~ServiceAnswer() { Reset(); }

  // Hands back what is held, then runs Command on Service and holds its
  // answer. A failed call holds nothing (its response is not read) and
  // answers its status.
  EFI_STATUS Send(Interface* Service, RAID_MGMT_COMMAND* Command) {
    Reset();
    RAID_MGMT_RESPONSE Response{};
    EFI_STATUS Status = Service->Execute(Service, Command, &Response);
    if (EFI_ERROR(Status)) return Status;
    Service_ = Service;
    Response_ = Response;
    Count_ = Command->Command == RAID_METHOD_GET_KEY_ID ? 1 : RaidRecordCount(Response.Size);
    return EFI_SUCCESS;
  }

  // The answer as the service wrote it (Size and Data), for CheckAnswer.
  const RAID_MGMT_RESPONSE& Response() const { return Response_; }
  VOID* Data() const { return Response_.Data; }
  UINT32 Size() const { return Response_.Size; }
  // The records at Data; read only as many as CheckAnswer counted.
  RAID_OBJECT_RECORD* Records() const { return static_cast<RAID_OBJECT_RECORD*>(Response_.Data); }
  explicit operator bool() const { return Response_.Data != nullptr; }

  // Hands the answer to the caller, who hands it back itself; this owner
  // forgets it.
  VOID* Release() {
    VOID* Data = Response_.Data;
    Forget();
    return Data;
  }
  // Hands the answer back now (nothing for NULL Data) and holds nothing.
  VOID Reset() {
    if (Service_ != nullptr && Response_.Data != nullptr) {
      Service_->FreeBuffer(Service_, Response_.Data, Count_);
    }
    Forget();
  }

 private:
  VOID Forget() {
    Service_ = nullptr;
    Response_ = RAID_MGMT_RESPONSE{};
    Count_ = 0;
  }

  Interface* Service_ = nullptr;
  RAID_MGMT_RESPONSE Response_{};
  UINT32 Count_ = 0;
};

using RaidAnswer = ServiceAnswer<RAID_MGMT_PROTOCOL>;
using NameAnswer = ServiceAnswer<RAID_MGMT_NAME_PROTOCOL>;

// Runs Command on Service for its status alone: whatever it answers goes
// back at once.
template <typename Interface>
EFI_STATUS RunCommand(Interface* Service, RAID_MGMT_COMMAND* Command) {
  ServiceAnswer<Interface> Answer;
  return Answer.Send(Service, Command);
}

}  // namespace raidconfig
