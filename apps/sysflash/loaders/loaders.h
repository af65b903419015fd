// sysflash_loaders, as the update tools include it: the document loaders
// (input document, package manifest, journal inventory, dependency-check
// answer), the allocating formatters and the SMBIOS system id
// (docs/loaders.md). The chunked expat driver (xmlchunks.h) is the
// library's own; xmlstack.h comes along for an Application's name stack.
#pragma once

#include "apps/sysflash/loaders/depout.h"
#include "apps/sysflash/loaders/formatters.h"
#include "apps/sysflash/loaders/iuconfig.h"
#include "apps/sysflash/loaders/jrninv.h"
#include "apps/sysflash/loaders/pkgxml.h"
#include "apps/sysflash/loaders/sysid.h"
#include "support/scoped.h"

// Owners of the loaded documents: each frees its tree when it leaves scope.
using OwnedIUConfig = Owned<IUConfig, &FreeIUConfig>;
using OwnedPkgXml = Owned<swComponent, &FreePkgXml>;
using OwnedJrnInv = Owned<JrnInvRoot, &FreeJrnInvInfo>;
using OwnedDepOutput = Owned<DepOutput, &FreeDepOutput>;
