// The chunked expat driver of the document loaders: a file is read through
// the toolkit's stdio in 8192-byte pieces straight into the parser's own
// buffer, so no copy of the whole document is held.
//
// expat is the UTF-16 build (XML_UNICODE): names, attribute values and text
// reach the handlers as CHAR16 strings. The parser takes its memory from the
// pool (through the toolkit's malloc, realloc and free) and gets a hash salt
// before it parses, so it gathers no entropy.
#pragma once

#include <expat.h>

#include "uefi/base.h"

static_assert(sizeof(XML_Char) == sizeof(CHAR16), "expat must be built with XML_UNICODE");

// expat's strings as the loaders see them.
inline const CHAR16* Wide(const XML_Char* Text) {
  return reinterpret_cast<const CHAR16*>(Text);
}
inline const CHAR16* const* Wide(const XML_Char** Texts) {
  return reinterpret_cast<const CHAR16* const*>(Texts);
}

// One load: the loader's handlers and state, and what the driver reports
// back. A loader keeps it in its own state and points UserData at that state.
struct XmlLoad {
  XML_StartElementHandler Start;
  XML_EndElementHandler End;
  XML_CharacterDataHandler Characters;  // optional
  VOID* UserData;                       // handed to the handlers
  const CHAR8* OpenFailure;             // printed when the file cannot be opened
  // Set by the driver for the handlers.
  XML_Parser Parser;
  // Set by a handler through StopLoad: the load has failed.
  BOOLEAN Error;
};

// Parses the file Path (UTF-8, a shell path) with Load's handlers:
// creates a UTF-8 input parser ("Couldn't allocate memory for parser\n"),
// opens the file read-only (Load->OpenFailure), then feeds it in 8192-byte
// pieces ("Error in XML_GetBuffer() \n", "Error while reading from the file
// \n", "Error parsing the xml file \n"), the last one empty and final. All
// messages go to standard error. Returns 0, or -1 when a step failed or a
// handler stopped the load.
INTN ParseIUConfigFile(const CHAR8* Path, XmlLoad* Load);

// For handlers: marks the load failed and stops the parser, so no further
// handler runs and the driver reports the failure (without the parse
// message: the handler printed its own, if any).
VOID StopLoad(XmlLoad* Load);
