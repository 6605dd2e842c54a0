// Raw samples as the framework hands them out: a WINBIO_BIR followed by its header block and a
// standard data block holding one ANSI 381 header, the record of its single view and the view's
// 8-bit pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "wbio_protocol.h"

namespace wyn::service {

std::vector<std::uint8_t> BuildSample(const GreyImage& image, WINBIO_BIR_PURPOSE purpose,
                                      WINBIO_BIR_DATA_FLAGS flags);

}  // namespace wyn::service
