// The controller access library, as the tools include it.
#pragma once

#include "lib/ctlaccess/capture.h"
#include "lib/ctlaccess/ipmi.h"
#include "lib/ctlaccess/journal.h"
#include "lib/ctlaccess/partitions.h"
#include "lib/ctlaccess/provisioning.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
