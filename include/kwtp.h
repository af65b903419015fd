// KWTP_PROTOCOL: the platform's IPMI transport to the management controller.
//
// One instance, published by the platform (the simulated machine's controller
// device on the host). Callers locate it by GUID and use its two members:
//
//   SendIpmiCommand sends one request and waits for the reply. The caller sets
//   *ResponseSize to the room in Response before every call (and every retry);
//   the transport replaces it with the number of bytes stored.
//     EFI_SUCCESS: Response holds the reply data without the completion code
//       (IPMI reply data byte 1 is Response[0]).
//     any other status, *ResponseSize not 0: the controller answered with an
//       error; Response[0] is its completion code.
//     any other status, *ResponseSize 0: no reply came.
//     EFI_TIMEOUT and EFI_DEVICE_ERROR are the failures worth a retry.
//     EFI_INVALID_PARAMETER: ResponseSize NULL, Response NULL with room, or
//       Request NULL with a non-zero RequestSize.
//
//   GetBmcStatus reports the controller's transport state. A failing status
//   means: do not send now. State 2 means that a previous transaction did not
//   complete, or too many soft failures were seen; the command may still be
//   sent. Other states carry no meaning for callers.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gKwtpProtocolGuid = {
    0xD5CEF563, 0x1289, 0x4677, {0xA5, 0x92, 0xB9, 0xB6, 0x12, 0xB9, 0x44, 0xF9}};

struct KWTP_PROTOCOL;

using KWTP_SEND_IPMI_COMMAND = EFI_STATUS(EFIAPI*)(KWTP_PROTOCOL* This, UINT8 NetFunction,
                                                   UINT8 Lun, UINT8 Command, UINT8* Request,
                                                   UINT8 RequestSize, UINT8* Response,
                                                   UINT8* ResponseSize);
using KWTP_GET_BMC_STATUS = EFI_STATUS(EFIAPI*)(KWTP_PROTOCOL* This, UINT32* State);

// The transport state GetBmcStatus reports after an incomplete transaction.
constexpr UINT32 KWTP_BMC_STATE_INCOMPLETE = 2;

struct KWTP_PROTOCOL {
  // The platform's revision of the table. Callers never read or write it.
  UINT64 Revision;
  KWTP_SEND_IPMI_COMMAND SendIpmiCommand;
  KWTP_GET_BMC_STATUS GetBmcStatus;
};
static_assert(offsetof(KWTP_PROTOCOL, SendIpmiCommand) == 8);
static_assert(offsetof(KWTP_PROTOCOL, GetBmcStatus) == 16);
static_assert(sizeof(KWTP_PROTOCOL) == 24);

EFI_DECLARE_GUID_OF(KWTP_PROTOCOL, gKwtpProtocolGuid);
