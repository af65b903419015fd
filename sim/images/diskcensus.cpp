// diskcensus.efi: the SAS disk inquiry driver, loadable by file name.
#include "drivers/diskcensus/diskcensus.h"

#include "sim/images.h"

namespace {
sim::ImageRegistrar Registration("diskcensus.efi", diskcensusInitialize, sim::ImageKind::Driver);
}
