// The package manifest, "Package.xml" in a staged package's "current"
// folder (root SoftwareComponent), read into one flat record. The update
// flows need its firmware version (VendorVersion) and, for the dependency
// fallback, whether it lists the running system's id (SystemListed).
//
// Texts are UTF-16 pool copies owned by the record, NULL when absent.
// Element and attribute names are compared without regard to case; only
// what stands inside SoftwareComponent counts.
#pragma once

#include "uefi/base.h"

struct swComponent {
  CHAR16* Name;                // text of a child element of Name
  CHAR16* VendorVersion;       // vendorVersion of SoftwareComponent
  CHAR16* ComponentTypeValue;  // value of ComponentType
  CHAR16* InstallFileName;     // fileName of InstallInstruction
  CHAR16* Description;         // text of a child element of description
  // 1 when a versionSystemID element's whole text equals the id given to
  // LoadPkgXmlForSystem exactly (white space and case count).
  UINT8 SystemListed;
};

// Reads the manifest at Path (UTF-8 shell path). NULL on any failure: the
// chunked driver's messages on standard error ("Unable to open iuconfig
// file\n" for a missing file), "Error allocating memory for swComponent\n"
// when the record cannot be allocated.
swComponent* LoadPkgXml(const CHAR8* Path);
// The same, also setting SystemListed when a versionSystemID names
// SystemId. "\nError allocating memory in for system in pkgxmlparser.. \n"
// and NULL when the id cannot be copied.
swComponent* LoadPkgXmlForSystem(const CHAR8* Path, const CHAR16* SystemId);
// Frees the texts and the record. NULL is ignored.
VOID FreePkgXml(swComponent* Record);
