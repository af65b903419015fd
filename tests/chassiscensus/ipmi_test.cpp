// The discovery's IPMI commands called directly: the completion code put in
// front of each reply, the record read in 16-byte pieces, the FRU reads with
// their retries, the identity command, and every reply checked before it is
// copied (short replies, replies longer than asked, a transport that reports
// more than its room).
#include <cstring>
#include <functional>

#include "tests/chassiscensus/chassis_test.h"

namespace chassis_test {
namespace {

using namespace chassiscensus;

class IpmiTest : public ChassisTest {};

// A transport of the test's own: Answer gets the request and fills the
// reply; *ResponseSize is whatever Answer says, even beyond the room.
struct FakeTransport {
  KWTP_PROTOCOL Table{0, Send, nullptr};
  std::function<EFI_STATUS(UINT8 Command, UINT8 Room, UINT8* Response, UINT8* Size)> Answer;

  static EFI_STATUS EFIAPI Send(KWTP_PROTOCOL* This, UINT8, UINT8, UINT8 Command, UINT8*, UINT8,
                                UINT8* Response, UINT8* ResponseSize) {
    auto* Self = reinterpret_cast<FakeTransport*>(This);
    return Self->Answer(Command, *ResponseSize, Response, ResponseSize);
  }
};

TEST_F(IpmiTest, IpmiSendPutsACompletionCodeInFront) {
  sim::PylonConfig Config;
  Config.Sensors[0x31] = {0x42, 0xC0, 0x07};
  StartController(Config);
  UseController();
  UINT8 Request = 0x31;
  UINT8 Reply[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  UINT8 Size = 5;
  ASSERT_EQ(IpmiSend(kNetFnSensor, kCmdSensorReading, 1, &Request, &Size, Reply), EFI_SUCCESS);
  EXPECT_EQ(Size, 4);
  EXPECT_EQ(Bytes(Reply, Reply + 4), (Bytes{0, 0x42, 0xC0, 0x07}));
  const auto Sent = Controller->Commands(sim::CommandMatch::SensorReading());
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Sent[0].Lun, 0);
  EXPECT_EQ(Sent[0].Room, 5);

  // Errors come back unchanged; nothing is moved.
  Request = 0x99;
  Size = 5;
  EXPECT_EQ(IpmiSend(kNetFnSensor, kCmdSensorReading, 1, &Request, &Size, Reply), EFI_DEVICE_ERROR);
  Controller->FailNext(sim::CommandMatch::SensorReading(), 1, sim::Fault::Timeout());
  Size = 5;
  EXPECT_EQ(IpmiSend(kNetFnSensor, kCmdSensorReading, 1, &Request, &Size, Reply), EFI_TIMEOUT);
  EXPECT_EQ(Size, 0);
}

TEST_F(IpmiTest, IpmiSendRefusesWhatItCannotHold) {
  UINT8 Reply[8];
  UINT8 Size = 5;
  // No transport.
  EXPECT_EQ(IpmiSend(kNetFnStorage, kCmdSdrInfo, 0, nullptr, &Size, Reply), EFI_INVALID_PARAMETER);
  StartController();
  UseController();
  EXPECT_EQ(IpmiSend(kNetFnStorage, kCmdSdrInfo, 0, nullptr, nullptr, Reply),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(IpmiSend(kNetFnStorage, kCmdSdrInfo, 0, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  // A room of 255 leaves no count for the code in front.
  UINT8 Big[256];
  Size = 255;
  EXPECT_EQ(IpmiSend(kNetFnStorage, kCmdSdrInfo, 0, nullptr, &Size, Big), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Controller->Log().empty());
}

// A transport that says it stored more than it was given room for is taken
// at the room: nothing past Response[room] is written or read.
TEST_F(IpmiTest, ReplySizeBeyondTheRoomIsTakenAtTheRoom) {
  FakeTransport Fake;
  Fake.Answer = [](UINT8, UINT8 Room, UINT8* Response, UINT8* Size) {
    for (UINT8 I = 0; I < Room; ++I) Response[I] = UINT8(0x10 + I);
    *Size = 200;
    return EFI_SUCCESS;
  };
  gKwtp = &Fake.Table;
  UINT8 Reply[8];
  std::fill(std::begin(Reply), std::end(Reply), 0xEE);
  UINT8 Size = 3;
  ASSERT_EQ(IpmiSend(kNetFnStorage, kCmdReserveSdr, 0, nullptr, &Size, Reply), EFI_SUCCESS);
  EXPECT_EQ(Size, 4);
  EXPECT_EQ(Bytes(Reply, Reply + 5), (Bytes{0, 0x10, 0x11, 0x12, 0xEE}));
  gKwtp = nullptr;
}

// The fixed-size commands: a reply shorter than the fields read is a device
// error, whatever the transport's status.
TEST_F(IpmiTest, ShortRepliesOfTheFixedCommands) {
  sim::PylonConfig Config;
  Config.Sdr = {sim::CompactSensorRecord(1, 8, 0x0A, 1)};
  Config.Sensors[0x30] = {0x50, 0xC0, 0};
  Config.PsuIdentity[1] = sim::PsuIdentityReply({1, 1, "PSU", "SN", 1234, "1.2.3"});
  StartController(Config);
  UseController();
  struct Case {
    sim::CommandMatch Match;
    UINT8 Keep;  // data bytes left in the reply
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {sim::CommandMatch::SdrInfo(), 0, EFI_DEVICE_ERROR},
      {sim::CommandMatch::SdrInfo(), 2, EFI_DEVICE_ERROR},  // version and the count's low byte
      {sim::CommandMatch::SdrInfo(), 3, EFI_SUCCESS},
      {sim::CommandMatch::ReserveSdr(), 1, EFI_DEVICE_ERROR},
      {sim::CommandMatch::ReserveSdr(), 2, EFI_SUCCESS},
      {sim::CommandMatch::SensorReading(), 1, EFI_DEVICE_ERROR},
      {sim::CommandMatch::SensorReading(), 2, EFI_SUCCESS},
      {sim::CommandMatch::PsuIdentity(), 17, EFI_DEVICE_ERROR},  // firmware's last byte missing
      {sim::CommandMatch::PsuIdentity(), 18, EFI_SUCCESS},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "command " << int(C.Match.Command) << ", " << int(C.Keep) << " bytes");
    Controller->FailNext(C.Match, 1, sim::Fault::ShortReply(C.Keep));
    UINT16 Count = 0xBEEF, Reservation = 0xBEEF;
    SENSOR_READING Reading = {0xEE, 0xEE};
    UINT32 ComponentId = 0xBEEF;
    CHAR8 Firmware[kFirmwareLength + 1] = "unset";
    EFI_STATUS Status;
    switch (C.Match.Command) {
      case kCmdSdrInfo:
        Status = GetSdrRepositoryInfo(&Count);
        if (!EFI_ERROR(Status)) {
          EXPECT_EQ(Count, 1u);
        }
        break;
      case kCmdReserveSdr:
        Status = ReserveSdrRepository(&Reservation);
        break;
      case kCmdSensorReading:
        Status = GetSensorReading(0x30, &Reading);
        if (!EFI_ERROR(Status)) {
          EXPECT_EQ(Reading.Flags, 0xC0);
        }
        break;
      default:
        Status = ReadPsuIdentity(1, &ComponentId, Firmware);
        if (!EFI_ERROR(Status)) {
          EXPECT_EQ(ComponentId, 1234u);
          EXPECT_STREQ(Firmware, "1.2.3");
        }
        break;
    }
    EXPECT_EQ(Status, C.Expected);
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Count, 0xBEEF);
      EXPECT_EQ(Reservation, 0xBEEF);
      EXPECT_EQ(Reading.Reading, 0xEE);
      EXPECT_EQ(ComponentId, 0xBEEFu);
    }
  }
}

// A record read in 16-byte pieces, with the reservation the read took and
// the record id asked for in every piece; the next record's id comes back.
TEST_F(IpmiTest, RecordInPieces) {
  Bytes Fan = sim::FullSensorRecord(0x30, 4, 0x1D, 1, "FAN 1 RPM");  // 57 bytes
  StartRecords({Fan, sim::CompactSensorRecord(1, 8, 0x0A, 1)});
  UseController();
  UINT8 Buffer[255] = {};
  UINT16 Id = 0;
  UINT8 Length = 255;
  ASSERT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Length, Fan.size());
  EXPECT_EQ(Id, 2);
  Fan[0] = 1;  // the controller writes the record id
  EXPECT_EQ(Bytes(Buffer, Buffer + Length), Fan);
  const auto Pieces = Controller->Commands(sim::CommandMatch::GetSdr());
  ASSERT_EQ(Pieces.size(), 4u);
  for (UINTN I = 0; I < Pieces.size(); ++I) {
    EXPECT_EQ(Pieces[I].Request, (Bytes{1, 0, 0, 0, UINT8(16 * I), 16}));
    EXPECT_EQ(Pieces[I].Room, 35);
  }
  EXPECT_EQ(Controller->Commands(sim::CommandMatch::ReserveSdr()).size(), 1u);

  // The last record answers 0xFFFF as the next id.
  Length = 255;
  ASSERT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Id, kLastRecordId);
  EXPECT_EQ(Length, 32);
}

// A record longer than the room: the last piece is cut to the room left,
// nothing is written past it, and *Length is the room.
TEST_F(IpmiTest, LongRecordStopsAtTheRoom) {
  Bytes Long(300);
  for (UINTN I = 0; I < Long.size(); ++I) Long[I] = UINT8(I);
  Long[3] = 0xC0;  // an OEM record
  StartRecords({Long});
  UseController();
  struct Case {
    UINT8 Room;
    UINTN Pieces;
  };
  for (const Case& C : {Case{255, 16}, Case{40, 3}, Case{16, 1}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << "room " << int(C.Room));
    Controller->ClearLog();
    UINT8 Buffer[256];
    std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
    UINT16 Id = 0;
    UINT8 Length = C.Room;
    ASSERT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_SUCCESS);
    EXPECT_EQ(Length, C.Room);
    EXPECT_EQ(Buffer[C.Room], 0xEE) << "written past the room";
    // Bytes 0-1 hold the record id the controller wrote (1).
    const UINTN Last = C.Room - 1;
    EXPECT_EQ(Buffer[Last], Last == 0 ? 1 : Last == 1 ? 0 : UINT8(Last));
    EXPECT_EQ(Controller->Commands(sim::CommandMatch::GetSdr()).size(), C.Pieces);
  }
}

// No room at all: the first piece is still asked for, so the next record's
// id comes back, but nothing is written.
TEST_F(IpmiTest, RecordWithoutRoomStillAsksForTheFirstPiece) {
  StartRecords({sim::CompactSensorRecord(1, 8, 0x0A, 1), sim::CompactSensorRecord(2, 8, 0x0A, 2)});
  UseController();
  UINT8 Buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  UINT16 Id = 0;
  UINT8 Length = 0;
  ASSERT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Length, 0);
  EXPECT_EQ(Id, 2);
  EXPECT_EQ(Buffer[0], 0xEE) << "written without room";
  const auto Pieces = Controller->Commands(sim::CommandMatch::GetSdr());
  ASSERT_EQ(Pieces.size(), 1u);
  EXPECT_EQ(Pieces[0].Request, (Bytes{1, 0, 0, 0, 0, 16}));
}

// Replies the controller should not give: a piece longer than asked for, a
// piece without its header.
TEST_F(IpmiTest, PiecesAreCheckedBeforeTheyAreCopied) {
  FakeTransport Fake;
  UINT8 Data = 32;  // data bytes each Get SDR reply carries
  Fake.Answer = [&](UINT8 Command, UINT8 Room, UINT8* Response, UINT8* Size) {
    if (Command == kCmdReserveSdr) {
      Response[0] = 7;
      Response[1] = 0;
      *Size = 2;
      return EFI_SUCCESS;
    }
    UINT8 N = UINT8(2 + Data);
    if (N > Room) N = Room;
    for (UINT8 I = 0; I < N; ++I) Response[I] = UINT8(0x40 + I);
    Response[0] = 5;
    Response[1] = 0;
    *Size = N;
    return EFI_SUCCESS;
  };
  gKwtp = &Fake.Table;
  UINT8 Buffer[64];
  std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
  UINT16 Id = 3;
  UINT8 Length = 20;
  // 32 data bytes per reply: 16 are taken from each, and the room ends it.
  ASSERT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Length, 20);
  EXPECT_EQ(Id, 5);
  EXPECT_EQ(Buffer[15], 0x40 + 2 + 15);
  EXPECT_EQ(Buffer[16], 0x40 + 2);
  EXPECT_EQ(Buffer[19], 0x40 + 2 + 3);
  EXPECT_EQ(Buffer[20], 0xEE);

  // A reply of two bytes has no room for the next record id.
  Data = 0;
  Fake.Answer = [Inner = Fake.Answer](UINT8 Command, UINT8 Room, UINT8* Response, UINT8* Size) {
    EFI_STATUS Status = Inner(Command, Room, Response, Size);
    if (Command == kCmdGetSdr) *Size = 1;
    return Status;
  };
  Id = 3;
  Length = 20;
  EXPECT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Length, 0);
  EXPECT_EQ(Id, 3);
  gKwtp = nullptr;
}

TEST_F(IpmiTest, RecordReadFailures) {
  Bytes Fan = sim::FullSensorRecord(0x30, 4, 0x1D, 1, "FAN 1 RPM");
  StartRecords({Fan, Fan});
  UseController();
  UINT8 Buffer[255];
  UINT16 Id = kLastRecordId;
  UINT8 Length = 255;
  EXPECT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_INVALID_PARAMETER);
  Id = 0;
  EXPECT_EQ(GetSdrRecord(nullptr, &Length, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSdrRecord(&Id, nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSdrRecord(&Id, &Length, nullptr), EFI_INVALID_PARAMETER);

  // The reservation fails: its status, nothing read.
  Controller->FailNext(sim::CommandMatch::ReserveSdr(), 1, sim::Fault::Timeout());
  EXPECT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_TIMEOUT);
  EXPECT_TRUE(Controller->Commands(sim::CommandMatch::GetSdr()).empty());

  // The third piece fails: the bytes of the first two, and the next id the
  // first piece gave.
  Controller->FailFrom(sim::CommandMatch::GetSdr(), 3, sim::Fault::CompletionCode(0xC5));
  Length = 255;
  EXPECT_EQ(GetSdrRecord(&Id, &Length, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Length, 32);
  EXPECT_EQ(Id, 2);
}

// The FRU reads: serial (offset 50, 14 bytes), then the name in two pieces
// (19: 16 bytes, 35: 14 bytes), each tried three times after a time-out.
TEST_F(IpmiTest, FruReadsAndRetries) {
  sim::PsuSpec Spec{1, 3, "PWR SPLY,1100W,RDNT,TESSEL 1", "CN0123456789AB", 1, "1"};
  sim::PylonConfig Config;
  Config.Fru[3] = sim::PsuFruArea(Spec);
  StartController(Config);
  UseController();

  struct Case {
    const char* What;
    std::function<void(sim::Pylon&)> Arm;
    EFI_STATUS Expected;
    std::string Name;    // Buffer[0-29] up to its first NUL
    std::string Serial;  // Buffer[30-43]
    UINTN Requests;
  };
  const std::string Full = "PWR SPLY,1100W,RDNT,TESSEL 1  ";
  const Case Cases[] = {
      {"clean", [](sim::Pylon&) {}, EFI_SUCCESS, Full, "CN0123456789AB", 3},
      {"serial times out twice",
       [](sim::Pylon& P) { P.FailNext(sim::CommandMatch::ReadFru(), 2, sim::Fault::Timeout()); },
       EFI_SUCCESS, Full, "CN0123456789AB", 5},
      {"serial times out three times",
       [](sim::Pylon& P) { P.FailNext(sim::CommandMatch::ReadFru(), 3, sim::Fault::Timeout()); },
       EFI_SUCCESS, Full, "", 5},
      {"name times out three times",
       [](sim::Pylon& P) { P.FailFrom(sim::CommandMatch::ReadFru(), 2, sim::Fault::Timeout()); },
       EFI_TIMEOUT, "", "CN0123456789AB", 4},
      {"second name piece times out three times",
       [](sim::Pylon& P) { P.FailFrom(sim::CommandMatch::ReadFru(), 3, sim::Fault::Timeout()); },
       EFI_TIMEOUT, "PWR SPLY,1100W,R", "CN0123456789AB", 5},
      {"serial answers a completion code",
       [](sim::Pylon& P) {
         P.FailNext(sim::CommandMatch::ReadFru(), 1, sim::Fault::CompletionCode(0xCB));
       },
       EFI_DEVICE_ERROR, "", "", 1},
      {"serial without its count byte",
       [](sim::Pylon& P) {
         P.FailNext(sim::CommandMatch::ReadFru(), 1, sim::Fault::ShortReply(0));
       },
       EFI_DEVICE_ERROR, "", "", 1},
      // The count says 14, four bytes came: four are taken.
      {"serial cut short",
       [](sim::Pylon& P) {
         P.FailNext(sim::CommandMatch::ReadFru(), 1, sim::Fault::ShortReply(5));
       },
       EFI_SUCCESS, Full, "CN01", 3},
      {"name without reply",
       [](sim::Pylon& P) { P.FailFrom(sim::CommandMatch::ReadFru(), 2, sim::Fault::NoReply()); },
       EFI_DEVICE_ERROR, "", "CN0123456789AB", 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Controller->ClearFaults();
    Controller->ClearLog();
    C.Arm(*Controller);
    UINT8 Buffer[kFruBufferSize + 4];
    std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
    EXPECT_EQ(ReadPsuFru(3, Buffer), C.Expected);
    // The serial is read (and zeroed) first; the name only when it got that far.
    const char* Text = reinterpret_cast<const char*>(Buffer);
    EXPECT_EQ(std::string(Text + 30, strnlen(Text + 30, 14)), C.Serial);
    if (C.Expected != EFI_DEVICE_ERROR) {
      EXPECT_EQ(std::string(Text, strnlen(Text, 30)), C.Name);
    }
    EXPECT_EQ(Buffer[kFruBufferSize], 0xEE) << "written past the buffer";
    const auto Sent = Controller->Commands(sim::CommandMatch::ReadFru());
    EXPECT_EQ(Sent.size(), C.Requests);
    if (C.What == std::string("clean")) {
      ASSERT_EQ(Sent.size(), 3u);
      EXPECT_EQ(Sent[0].Request, (Bytes{3, 50, 0, 14}));
      EXPECT_EQ(Sent[0].Room, 16);
      EXPECT_EQ(Sent[1].Request, (Bytes{3, 19, 0, 16}));
      EXPECT_EQ(Sent[1].Room, 18);
      EXPECT_EQ(Sent[2].Request, (Bytes{3, 35, 0, 14}));
      EXPECT_EQ(Sent[2].Room, 16);
    }
  }
}

// A FRU reply whose count byte claims more than was asked for, or more than
// the reply holds: the copy takes the smallest.
TEST_F(IpmiTest, FruCountIsBoundedByRequestAndReply) {
  FakeTransport Fake;
  UINT8 Claimed = 200;
  UINT8 Carried = 14;
  Fake.Answer = [&](UINT8, UINT8 Room, UINT8* Response, UINT8* Size) {
    UINT8 N = UINT8(1 + Carried);
    if (N > Room) N = Room;
    Response[0] = Claimed;
    for (UINT8 I = 1; I < N; ++I) Response[I] = 'A';
    *Size = N;
    return EFI_SUCCESS;
  };
  gKwtp = &Fake.Table;
  UINT8 Buffer[kFruBufferSize + 4];
  std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
  ASSERT_EQ(ReadPsuFru(1, Buffer), EFI_SUCCESS);
  // Each piece takes what it asked for, however much is claimed.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer), 30),
            std::string(14, 'A') + std::string(2, '\0') + std::string(14, 'A'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer + 30), 14), std::string(14, 'A'));
  EXPECT_EQ(Buffer[kFruBufferSize], 0xEE);
  gKwtp = nullptr;
}

}  // namespace
}  // namespace chassis_test
