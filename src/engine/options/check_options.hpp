#pragma once
#include "options/conversion_options.hpp"

namespace pagelark {

// Turns the raw switches into the effective options of one conversion: resolves the output
// format against the device profile, derives the Kindle flags, forces what a format or device
// requires, installs the "Custom" profile for custom screen sizes and fills device-dependent
// defaults. Call it on a fresh copy of the raw switches for every source.
//
// Fails with a user warning for combinations that cannot work, and with a general failure
// naming an unknown profile key.
[[nodiscard]] ConversionOptions checkOptions(ConversionOptions options);

}  // namespace pagelark
