// Configurations built in memory for the raidconfig tests, the benchmark
// and the fuzzers' seeds: a controller ("Tessel RC-755") with enclosures of
// disks, loose disks, virtual disks and a key, every record owning its
// texts and lists as the reader's records do (FreeRaidConfig releases them).
#pragma once

#include "drivers/arraykeeper/raidconfig.h"
#include "support/pool.h"
#include "support/string.h"

namespace raidsample {

// A new UTF-16 pool copy of an 8-bit text.
inline RAID_PTR<CHAR16> WideText(const char* Text) {
  // The pointer owns the pool text AsciiToUnicodeDup returns, the same kind of text the reader
  // puts in Name and FQDD, so FreeRaidConfig can release it.
  RAID_PTR<CHAR16> P;
  P.Set(AsciiToUnicodeDup(Text));
  return P;
}

// Copies List in order into a zeroed pool array that the returned pointer owns; Ids({7}) gives a
// one-element array holding 7.
inline RAID_PTR<UINT32> Ids(std::initializer_list<UINT32> List) {
  UINT32* Array = AllocateZeroArray<UINT32>(List.size());
  UINTN I = 0;
  for (UINT32 Id : List) Array[I++] = Id;
  RAID_PTR<UINT32> P;
  P.Set(Array);
  return P;
}

// The adapter: every field set, three levels with their descriptors, modes,
// two rates.
inline RAID_OBJECT_RECORD* NewAdapter() {
  // The block is zeroed, so every field not set below reads as zero.
  auto* R = static_cast<RAID_OBJECT_RECORD*>(AllocateZeroPool(sizeof(RAID_OBJECT_RECORD)));
  R->ObjectType = RAID_OBJECT_ADAPTER;
  R->ObjectID = 1;
  R->Name = WideText("Tessel RC-755 & Co <Mini>");
  R->ObjVersion = 12;
  R->FQDD = WideText("RAID.Integrated.1-1");
  RAID_ADAPTER_FIELDS& F = R->Adapter;
  F.WWN = 0x0005ABCDEF012345ULL;
  F.VendorID = 0x7E55;
  F.DeviceID = 0x0a3f;
  F.SubvendorID = 0x7E55;
  F.SubdeviceID = 0x1F24;
  F.Bus = 0x12;
  F.Device = 0;
  F.Function = 1;
  // Embedded flag in bit 0 and index 3 above it: 1 | (3 << 1) = 7, the packing the reader tests
  // expect from PCIID.
  F.EmbeddedAndIndex = 1 | (3 << 1);
  F.SupportedRAIDLevels = 0x2 | 0x40 | 0x2000;
  F.SupportedDiskProtocols = 0x30;
  F.Attributes = 0x1 | 0x80 | 0x400;
  F.MaxLDs = 64;
  F.MaxPDsPerSpan = 32;
  F.MaxSpansPerLD = 8;
  F.FirmwareVersion = WideText("25.5.9.0001");
  // One descriptor per level bit in SupportedRAIDLevels, in mask order, as the reader's level list
  // has them.
  auto* Descs = AllocateZeroArray<RAID_LEVEL_DESC>(3);
  const UINT32 Levels[] = {0x2, 0x40, 0x2000};
  for (UINT32 I = 0; I < 3; ++I) {
    Descs[I].RAIDLevel = Levels[I];
    // MinDisks differs per level: 1, 2 and 3.
    Descs[I].MinDisks = I + 1;
    Descs[I].MaxDisks = 32;
    Descs[I].DefaultCachePolicy = 0x10000212;
    Descs[I].AvailableCachePolicy = 0x30000777;
    Descs[I].StripeSize = 0x80;
    Descs[I].AvailableStripeSize = 0x1F80;
    Descs[I].BoundsMask = 0x1;
    Descs[I].DefaultRLQ = 0x2;
    Descs[I].AvailableRLQ = 0x3;
    Descs[I].DefaultSRL = 0x1;
    Descs[I].AvailableSRL = 0x5;
    Descs[I].AvailableProtocols = 0x30;
    Descs[I].Attributes = 0x3;
  }
  F.RAIDLevelParams.Set(Descs);
  F.SecurityMode = 0x81;
  F.CheckConsistencyMode = 0x80;
  F.LearnMode = 0x82;
  F.CopyBackMode = 0x83;
  F.PatrolReadMode = 0xC4;
  F.Rates[0].Name = WideText("Rebuild");
  // (Value << 1) | Editable: 0x3D is 30, editable; 0x60 below is 48, not editable.
  F.Rates[0].EditableAndValue = 0x3D;
  F.Rates[1].Name = WideText("Check Consistency");
  F.Rates[1].EditableAndValue = 0x60;
  F.CapableSpeeds = 0x6;
  return R;
}

// Writes into a record that is expected to be zeroed, as NewConfig's arrays are, so the short
// fixed texts keep their zero padding.
inline void FillEnclosure(RAID_OBJECT_RECORD* R, UINT32 ObjectId, UINT32 DeviceId) {
  R->ObjectType = RAID_OBJECT_ENCLOSURE;
  R->ObjectID = ObjectId;
  R->Name = WideText("Tessel EB-24 Backplane");
  R->ObjVersion = 3;
  R->FQDD = WideText("Enclosure.Internal.0-1");
  RAID_ENCLOSURE_FIELDS& F = R->Enclosure;
  F.DeviceID = DeviceId;
  F.SlotCount = 24;
  F.Position = 1;
  // Port 2 above the multipath bit: (2 << 1) | 1 = 5.
  F.MultipathAndPort = UINT8((2 << 1) | 1);
  F.EMMCount = 2;
  F.FanCount = 4;
  F.PSUCount = 2;
  F.TempProbeCount = 3;
  CopyMem(F.ServiceTag, "TSL0001234", 10);  // fills the field, no terminator
  CopyMem(F.AssetTag, "AT-7", 4);
  CopyMem(F.Revision, "0105", 4);
}

inline void FillDisk(RAID_OBJECT_RECORD* R, UINT32 ObjectId, UINT32 EnclosureDeviceId, UINT32 Vd) {
  R->ObjectType = RAID_OBJECT_PD;
  R->ObjectID = ObjectId;
  R->Name = WideText("Physical Disk 0:1:7");
  R->ObjVersion = 1;
  R->FQDD = WideText("Disk.Bay.7:Enclosure.Internal.0-1");
  RAID_PD_FIELDS& F = R->Pd;
  // DeviceID mirrors ObjectID, as the reader does.
  F.DeviceID = ObjectId;
  F.EnclosureObjectID = 100;
  F.EnclosureDeviceID = EnclosureDeviceId;
  F.Size = 1920383410176ULL + ObjectId;
  F.FreeSize = 0;
  F.UsedSize = 1920383410176ULL;
  F.State = RAID_STATE_ONLINE;
  F.WWN = 0x5001234500A1B2C4ULL + ObjectId;
  F.Protocol = 0x20;
  F.Port = 0;
  // Slot keeps only the id's low byte, so disk 256 gets slot 0.
  F.Slot = UINT8(ObjectId);
  // Disks 4, 9, 14 and so on become global hot spares; disks 6, 13, 20 and so on are locked.
  F.Hotspare = ObjectId % 5 == 4 ? RAID_HOTSPARE_GLOBAL : RAID_HOTSPARE_NONE;
  F.Attributes = 0x3;
  F.CapableSpeeds = 0x4;
  F.SecureState = ObjectId % 7 == 6 ? RAID_SECURE_STATE_LOCKED : 0;
  CopyMem(F.ManufactureName, "TESSEL  ", 8);
  // All 16 bytes are copied, blanks included.
  CopyMem(F.ModelName, "  DK-1920S      ", 16);
  CopyMem(F.Revision, "A07", 3);
  CopyMem(F.SerialNumber, "TSLN7K2Q123456      ", 20);
  F.ManufactureYear = 2024;
  F.ManufactureWeek = 17;
  F.ManufactureDay = 3;
  F.VDCount = 1;
  // The single id Vd, matching VDCount 1.
  F.VDs = Ids({Vd});
}

inline void FillVd(RAID_OBJECT_RECORD* R, UINT32 ObjectId, UINT32 FirstDisk, UINT32 Disks) {
  R->ObjectType = RAID_OBJECT_VD;
  R->ObjectID = ObjectId;
  R->Name = WideText("Virtual Disk 0");
  R->ObjVersion = 2;
  R->FQDD = WideText("Disk.Virtual.0:RAID.Integrated.1-1");
  RAID_VD_FIELDS& F = R->Vd;
  F.TargetID = ObjectId;
  F.RAIDLevel = 0x40;
  F.RLQ = 0x2;
  F.SRL = 0x4;
  F.Size = 3840766820352ULL;
  F.State = RAID_STATE_ONLINE;
  F.StripeSize = 0x80;
  F.CurrentCachePolicy = 0x10000212;
  F.AccessPolicy = 0x6;
  F.DiskCachePolicy = 0x100;
  F.SpanDepth = 1;
  F.PDsPerSpan = Disks;
  F.StartingLba = 0;
  F.RAIDLevelDesc.RAIDLevel = 0x40;
  F.RAIDLevelDesc.MinDisks = 3;
  F.RAIDLevelDesc.MaxDisks = 32;
  F.Attributes = 0x24;
  F.PDCount = Disks;
  // At least one element is allocated, so PDs is never null, even with Disks 0.
  UINT32* List = AllocateZeroArray<UINT32>(Disks == 0 ? 1 : Disks);
  for (UINT32 I = 0; I < Disks; ++I) List[I] = FirstDisk + I;
  F.PDs.Set(List);
}

// A whole configuration: Disks disks, PerEnclosure to an enclosure (the
// last Loose disks in no enclosure when there are more than PerEnclosure),
// one virtual disk per 8 disks, and a key. Release with Free.
inline RAID_CONFIG* NewConfig(UINT32 Disks, UINT32 PerEnclosure = 12, UINT32 LooseDisks = 4) {
  auto* C = static_cast<RAID_CONFIG*>(AllocateZeroPool(sizeof(RAID_CONFIG)));
  C->Adapter = NewAdapter();
  // Worked example: Disks 30, PerEnclosure 12, LooseDisks 4 gives Loose 4, Enclosed 26 and (26 +
  // 11) / 12 = 3 enclosures; with Disks 12 or fewer, no disk is loose.
  const UINT32 Loose = Disks > PerEnclosure ? LooseDisks : 0;
  const UINT32 Enclosed = Disks - Loose;
  C->EnclosureCount = (Enclosed + PerEnclosure - 1) / PerEnclosure;
  // One element even when the count is zero, as for the disk and VD arrays.
  C->Enclosures =
      AllocateZeroArray<RAID_OBJECT_RECORD>(C->EnclosureCount == 0 ? 1 : C->EnclosureCount);
  // Enclosure E gets ObjectID 100 + E and DeviceID 8 + E, the DeviceID its disks point at.
  for (UINT32 E = 0; E < C->EnclosureCount; ++E) FillEnclosure(&C->Enclosures[E], 100 + E, 8 + E);
  C->PDCount = Disks;
  C->PDs = AllocateZeroArray<RAID_OBJECT_RECORD>(Disks == 0 ? 1 : Disks);
  for (UINT32 P = 0; P < Disks; ++P) {
    // Disk P sits in enclosure 8 + P / PerEnclosure (disk 25 of the example is in 10) or in none,
    // and it names virtual disk 1000 + P / 8, the VD whose member list holds it.
    FillDisk(&C->PDs[P], P, P < Enclosed ? 8 + P / PerEnclosure : RAID_NO_ENCLOSURE, 1000 + P / 8);
  }
  C->VDCount = (Disks + 7) / 8;
  C->VDs = AllocateZeroArray<RAID_OBJECT_RECORD>(C->VDCount == 0 ? 1 : C->VDCount);
  for (UINT32 V = 0; V < C->VDCount; ++V) {
    // Each VD takes eight consecutive disks, and the last takes the remainder: 30 disks give 8, 8,
    // 8 and 6.
    FillVd(&C->VDs[V], 1000 + V, V * 8, Disks - V * 8 < 8 ? Disks - V * 8 : 8);
  }
  raidconfig::NewKeyRecord("Tessel-Key-01", 256, &C->Key);
  return C;
}

// Null is ignored; otherwise the contents are released first, then the block NewConfig allocated.
inline void Free(RAID_CONFIG* Config) {
  if (Config == nullptr) return;
  raidconfig::FreeRaidConfig(Config, raidconfig::kFreeAll);
  FreePool(Config);
}

}  // namespace raidsample
