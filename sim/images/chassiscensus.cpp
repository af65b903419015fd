// chassiscensus.efi: the fan and power-supply inventory driver, loadable by
// file name.
#include "drivers/chassiscensus/chassiscensus.h"

#include "sim/images.h"

namespace {
sim::ImageRegistrar Registration("chassiscensus.efi", chassiscensusInitialize,
                                 sim::ImageKind::Driver);
}
