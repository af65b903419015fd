// devlocator.efi: the device-location service driver, loadable by file name.
#include "drivers/devlocator/devlocator.h"

#include "sim/images.h"

namespace {
sim::ImageRegistrar Registration("devlocator.efi", devlocatorInitialize, sim::ImageKind::Driver);
}
