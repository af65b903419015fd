// The owner of a RAID service's answer: what one Execute answered (a record
// array or a GetKeyID text), or a record the caller built for the service,
// handed back through the service's FreeBuffer when the owner leaves scope.
//
// An answer of records is checked as it arrives: Fetch sends a Get and
// checks the answer (CheckAnswer) before any record of it can be read, and
// hands a malformed answer back itself. Records() gives only records so
// checked.
//
// The count an answer goes back with is worked out here, once, by the
// service's rule: the whole records its Size gives (none for an answer
// shorter than one record), 1 for a GetKeyID text and for a record the
// caller built. So a caller never passes a count, and never a byte size
// where a count is meant.
//
// consumes RAID_MGMT_PROTOCOL or the name interface (the caller's, never
// opened here), NORV_DEBUG_PROTOCOL (raid_support.h: the trace of a
// malformed answer); produces nothing.
#pragma once

#include "drivers/arraykeeper/raid_support.h"
#include "raid_mgmt.h"

namespace raidconfig {

// Checks the answer of a successful Get of ObjectType before any record of
// it is read; *Count receives its number of records (0 for none). An answer
// of Size 0 is well formed and holds none (a Data block, if any, goes back
// with a count of 0). Whatever the result, the answer goes back with
// RaidRecordCount(Size).
// EFI_DEVICE_ERROR (traced): a malformed answer: Data NULL with a non-zero
//   Size, a Size that is no whole number of records, or a record of another
//   object type (also what a Size claiming more records than the answer
//   holds shows).
inline EFI_STATUS CheckAnswer(const RAID_MGMT_RESPONSE& Response, UINT32 ObjectType,
                              UINT32* Count) {
  constexpr CHAR8 kModule[] = "CheckAnswer";
  *Count = 0;
  if (Response.Size == 0) return EFI_SUCCESS;
  if (Response.Data == nullptr) {
    Trace(kCritical, kModule, u"Answer of %u bytes without data", Response.Size);
    return EFI_DEVICE_ERROR;
  }
  if (Response.Size % RAID_RECORD_SIZE != 0) {
    Trace(kCritical, kModule, u"Answer of %u bytes holds no whole number of records",
          Response.Size);
    return EFI_DEVICE_ERROR;
  }
  const auto* Records = static_cast<const RAID_OBJECT_RECORD*>(Response.Data);
  const UINT32 Total = RaidRecordCount(Response.Size);
  for (UINT32 I = 0; I < Total; ++I) {
    if (Records[I].ObjectType != ObjectType) {
      Trace(kCritical, kModule, u"Record %u of the answer is of object type %x, not %x", I,
            Records[I].ObjectType, ObjectType);
      return EFI_DEVICE_ERROR;
    }
  }
  *Count = Total;
  return EFI_SUCCESS;
}

// One answer of Interface (RAID_MGMT_PROTOCOL or RAID_MGMT_NAME_PROTOCOL),
// handed back when the owner leaves scope unless released. Move-only.
template <typename Interface>
class ServiceAnswer {
 public:
  ServiceAnswer() = default;
  // A record the caller built for Service: a pool copy with its own texts
  // and arrays, which FreeBuffer frees with it (count 1).
  ServiceAnswer(Interface* Service, RAID_OBJECT_RECORD* Copy)
      : Service_(Service), Response_{RAID_RECORD_SIZE, {}, Copy, 0}, Count_(1), Records_(1) {}
  ServiceAnswer(const ServiceAnswer&) = delete;
  ServiceAnswer& operator=(const ServiceAnswer&) = delete;
  ServiceAnswer(ServiceAnswer&& Other)
      : Service_(Other.Service_),
        Response_(Other.Response_),
        Count_(Other.Count_),
        Records_(Other.Records_),
        Malformed_(Other.Malformed_) {
    Other.Forget();
  }
  ServiceAnswer& operator=(ServiceAnswer&& Other) {
    if (this != &Other) {
      Reset();
      Service_ = Other.Service_;
      Response_ = Other.Response_;
      Count_ = Other.Count_;
      Records_ = Other.Records_;
      Malformed_ = Other.Malformed_;
      Other.Forget();
    }
    return *this;
  }
  ~ServiceAnswer() { Reset(); }

  // Hands back what is held, then runs Command on Service and holds its
  // answer unchecked (a GetKeyID text, or an answer only the status of
  // which matters). A failed call holds nothing (its response is not read)
  // and answers its status.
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

  // Sends Command, a Get of ObjectType, and checks its answer (CheckAnswer)
  // before anything of it is read: Count() records at Records() (none for
  // an answer of Size 0).
  // EFI_DEVICE_ERROR: a malformed answer (traced), handed back at once;
  //   Malformed() tells it from a call that failed with that status.
  // Otherwise the call's failure; nothing is held after an error.
  EFI_STATUS Fetch(Interface* Service, RAID_MGMT_COMMAND* Command, UINT32 ObjectType) {
    return Fetch(Service, Command, ObjectType, [](EFI_STATUS) {});
  }
  // The same; Called(status of the call) runs once the call returns, before
  // its answer is checked (a caller that reports every call as it returns).
  template <typename OnCall>
  EFI_STATUS Fetch(Interface* Service, RAID_MGMT_COMMAND* Command, UINT32 ObjectType,
                   OnCall&& Called) {
    EFI_STATUS Status = Send(Service, Command);
    Called(Status);
    if (EFI_ERROR(Status)) return Status;
    UINT32 Checked = 0;
    Status = CheckAnswer(Response_, ObjectType, &Checked);
    if (EFI_ERROR(Status)) {
      Reset();
      Malformed_ = TRUE;
      return Status;
    }
    Records_ = Checked;
    return EFI_SUCCESS;
  }

  VOID* Data() const { return Response_.Data; }
  UINT32 Size() const { return Response_.Size; }
  // The records of a fetched answer (Count() of them; NULL when it holds
  // none), or the record the caller built.
  RAID_OBJECT_RECORD* Records() const {
    return Records_ != 0 ? static_cast<RAID_OBJECT_RECORD*>(Response_.Data) : nullptr;
  }
  UINT32 Count() const { return Records_; }
  // Whether the last Fetch answered a malformed answer (handed back).
  BOOLEAN Malformed() const { return Malformed_; }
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
    Records_ = 0;
    Malformed_ = FALSE;
  }

  Interface* Service_ = nullptr;
  RAID_MGMT_RESPONSE Response_{};
  UINT32 Count_ = 0;    // the count the answer goes back with
  UINT32 Records_ = 0;  // the records checked
  BOOLEAN Malformed_ = FALSE;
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
