// xmlprobe: a shell application that exercises NORV_XML_PROTOCOL in real
// firmware. It reads an XML document from the volume it was loaded from,
// parses, dumps and serialises it through the protocol, frees everything and
// ends with "xmlprobe: OK" or "xmlprobe: FAILED <step> <status>".
//
//   xmlprobe.efi [document]      (default sample.xml)
//
// consumes NORV_XML_PROTOCOL, Loaded Image, Simple File System, and the Shell
// Parameters protocol when the shell installed one; produces nothing.
#pragma once

#include "norv_xml.h"
#include "uefi/uefi.h"

namespace xmlprobe {

inline constexpr CHAR16 kDefaultDocument[] = u"sample.xml";

// A probe document is small; the bound keeps a damaged file size from turning
// into a huge pool request.
inline constexpr UINT64 kMaxDocumentSize = 16 * 1024 * 1024;

// The document named on the command line (the first argument), or
// kDefaultDocument without one, as a new pool string the caller frees.
// The arguments come from the Shell Parameters protocol on ImageHandle; an
// image started without it (e.g. from a boot option) reads its Loaded Image
// LoadOptions as a command line whose first word is the image itself.
// EFI_INVALID_PARAMETER: more than one argument, or LoadOptions that cannot
//   be a UTF-16 text (an odd size).
// EFI_OUT_OF_RESOURCES: no memory for the copy.
// Errors of OpenProtocol on the Loaded Image. On error *Name is NULL.
EFI_STATUS GetDocumentName(EFI_HANDLE ImageHandle, CHAR16** Name);

// Reads the file Name, a path from the root of the volume ImageHandle was
// loaded from, into a new pool buffer (the caller frees it). Two zero bytes
// follow the *Size bytes of the file, so the buffer ends both an 8-bit and a
// UTF-16 text.
// EFI_NOT_FOUND: no such file (or the image's device has no file system).
// EFI_INVALID_PARAMETER: Name is a directory.
// EFI_BAD_BUFFER_SIZE: the file is larger than kMaxDocumentSize.
// EFI_OUT_OF_RESOURCES: no memory for the buffer.
// EFI_END_OF_FILE: the file ended before the size its information gave.
// EFI_DEVICE_ERROR: the file system answered inconsistently (a file
//   information record too small, a Read longer than asked for).
// Otherwise the error of the file system call that failed.
// On error *Text is NULL and *Size 0.
EFI_STATUS ReadDocument(EFI_HANDLE ImageHandle, const CHAR16* Name, CHAR8** Text, UINTN* Size);

}  // namespace xmlprobe
