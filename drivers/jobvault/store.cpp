// The in-memory store: five queues of record pointers, growing by 64 slots.
#include "drivers/jobvault/jobvault.h"

namespace jobvault {

// Keeps job records as growable arrays of record pointers in gState.Queues, one per queue from
// SSIB_QUEUE_FIRST to BACKLOG. Once Insert_PriQ succeeds, the queue owns the record and both its
// texts. Remove_SSIB_Index and Purge_SSIB_QHdr free what they drop. SSIB_ClampStatus maps one
// status range to EFI_ABORTED or EFI_SUCCESS.
VOID FreeRecord(SSIB_RECORD* Record) {
  if (Record == nullptr) return;
  FreePool(Record->JOB_ID);
  FreePool(Record->COMMAND_LINE);
  FreePool(Record);
}

EFI_STATUS Insert_PriQ(SSIB_RECORD* Record, UINT8 Queue) {
  Trace(kLevelStep, u"      Insert_PriQ entered.");
  if (Record == nullptr || Queue < SSIB_QUEUE_FIRST || Queue > BACKLOG) {
    return EFI_INVALID_PARAMETER;
  }
  SSIB_QHDR& Q = gState.Queues[Queue];
  if (Q.Items == nullptr) {
    Q.Items = AllocateZeroArray<SSIB_RECORD*>(kQueueGrowth);
    if (Q.Items == nullptr) return EFI_OUT_OF_RESOURCES;
    Q.Capacity = kQueueGrowth;
    Q.Count = 0;
  } else if (Q.Count == Q.Capacity) {
    Trace(kLevelDetail, u"      Insert_PriQ calls smpl_realloc to resize SSIB Rcd buffer");
    UINTN NewCapacity;
    // A capacity that would overflow UINTN is refused, leaving the queue and its array unchanged
    // and the record not inserted.
    if (!CheckedAdd(Q.Capacity, kQueueGrowth, &NewCapacity)) return EFI_OUT_OF_RESOURCES;
    SSIB_RECORD** Grown = AllocateZeroArray<SSIB_RECORD*>(NewCapacity);
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    // Only Count pointers are copied; the new slots stay zeroed.
    CopyMem(Grown, Q.Items, Q.Count * sizeof(SSIB_RECORD*));
    FreePool(Q.Items);
    Q.Items = Grown;
    Q.Capacity = NewCapacity;
  }
  Q.Items[Q.Count++] = Record;
  Trace(kLevelDetail, u"      Insert_PriQ appended item on queue %d BLK %d", Queue,
        Record->BLOCK_ID);
  return EFI_SUCCESS;
}

EFI_STATUS Remove_SSIB_Index(SSIB_QHDR* Queue, UINTN Position) {
  Trace(kLevelFile, u"  Remove_SSIB_Index entered");
  if (Queue == nullptr || Position > Queue->Count) return EFI_INVALID_PARAMETER;
  if (Queue->Count == 0 || Queue->Items == nullptr) return EFI_SUCCESS;
  // Position equal to Count passes the first check but is refused here, after an empty queue has
  // already returned success.
  if (Position == Queue->Count) return EFI_INVALID_PARAMETER;
  FreeRecord(Queue->Items[Position]);
  CopyMem(&Queue->Items[Position], &Queue->Items[Position + 1],
          (Queue->Count - Position - 1) * sizeof(SSIB_RECORD*));
  Queue->Count -= 1;
  // Clearing the vacated slot keeps every slot at or past Count null; with Count 3 and Position 1,
  // slot 2 moves to 1, Count becomes 2, slot 2 is cleared.
  Queue->Items[Queue->Count] = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS Purge_SSIB_QHdr(SSIB_QHDR* Queue) {
  Trace(kLevelStep, u"      Purge_SSIB_QHdr entered");
  if (Queue == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN I = 0; Queue->Items != nullptr && I < Queue->Count; ++I) {
    FreeRecord(Queue->Items[I]);
  }
  // Capacity is left stale; Insert_PriQ resets it when Items is null.
  FreePool(Queue->Items);
  Queue->Items = nullptr;
  Queue->Count = 0;
  return EFI_SUCCESS;
}

EFI_STATUS Free_SSIB_PriQ_Buffers() {
  Trace(kLevelFile, u"  Free_SSIB_PriQ_Buffers entered.");
  for (UINT8 Queue = SSIB_QUEUE_FIRST; Queue <= BACKLOG; ++Queue) {
    EFI_STATUS Status = Purge_SSIB_QHdr(&gState.Queues[Queue]);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SSIB_ClampStatus(EFI_STATUS Status) {
  // The mask drops the top two bits, so 0x80300005 and 0x00300005 both match; the first becomes
  // EFI_ABORTED, the second EFI_SUCCESS.
  if ((Status & 0x3FFF0000) != 0x00300000) return Status;
  return EFI_ERROR(Status) ? EFI_ABORTED : EFI_SUCCESS;
}

BOOLEAN AnyRecords() {
  for (UINT8 Queue = SSIB_QUEUE_FIRST; Queue <= BACKLOG; ++Queue) {
    if (gState.Queues[Queue].Count > 0) return TRUE;
  }
  return FALSE;
}

}  // namespace jobvault
