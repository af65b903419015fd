// The controller access library, as the tools include it.
#pragma once

#include "lib/ctlaccess/capture.h"
#include "lib/ctlaccess/ipmi.h"
#include "lib/ctlaccess/provisioning.h"
