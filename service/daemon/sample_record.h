// Raw samples as the framework hands them out: a WINBIO_BIR followed by its header block and a
// standard data block holding one ANSI 381 header, the record of its single view and the view's
// 8-bit pixels. The header names the unit that captured the image (CaptureDeviceId; 0: not said)
// and gives the image's resolution in pixels per inch (scale units 1), scan and image alike since
// the image is not resampled; an image of unknown resolution is given as 500 ppi.
#pragma once

#include <cstdint>
#include <vector>

#include "wbio_protocol.h"

namespace wyn::service {

std::vector<std::uint8_t> BuildSample(const GreyImage& image, WINBIO_BIR_PURPOSE purpose,
                                      WINBIO_BIR_DATA_FLAGS flags, WINBIO_UNIT_ID unitId = 0);

// The record's resolution for an image of `ppmm` pixels per millimetre, in pixels per inch:
// 500 when unknown (0, negative or not a number), at most what the record's field holds.
USHORT RecordPixelsPerInch(double ppmm);

}  // namespace wyn::service
