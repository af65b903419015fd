// markupcore.efi: the XML service driver, loadable by file name.
#include "drivers/markupcore/markupcore.h"

#include "sim/images.h"

namespace {
sim::ImageRegistrar Registration("markupcore.efi", markupcoreInitialize, sim::ImageKind::Driver);
}
