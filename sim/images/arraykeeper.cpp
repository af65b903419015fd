// arraykeeper.efi: the RAID configuration component driver, loadable by file
// name.
#include "drivers/arraykeeper/arraykeeper.h"

#include "sim/images.h"

namespace {
sim::ImageRegistrar Registration("arraykeeper.efi", arraykeeperInitialize, sim::ImageKind::Driver);
}
