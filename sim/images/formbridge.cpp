// formbridge.efi: the configuration converter driver, loadable by file name.
#include "drivers/formbridge/formbridge.h"

#include "sim/images.h"

namespace {
sim::ImageRegistrar Registration("formbridge.efi", formbridgeInitialize, sim::ImageKind::Driver);
}
