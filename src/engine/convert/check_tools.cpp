#include "convert/check_tools.hpp"

#include "core/errors.hpp"
#include "writers/kindlegen.hpp"

namespace pagelark {

void checkTools(const ConversionOptions& options) {
  // Without KindleGen the built-in writer serves, unless KindleGen was asked for by name.
  if (options.format != "MOBI" || options.mobi_builder != "kindlegen") return;
  const KindleGenProbe probe = probe_kindlegen();
  switch (probe.status) {
    case KindleGenProbe::Status::Ready: return;
    case KindleGenProbe::Status::Missing: throw user_warning("ERROR: KindleGen is missing!");
    case KindleGenProbe::Status::StartFailed:
      // Seen on Apple-silicon Macs when the Intel build of KindleGen cannot be translated.
      throw user_warning("kindlegen: " + probe.start_error +
                         "\nRe-install Rosetta/Kindle Previewer/other Intel app?"
                         "\nPlease ask Amazon for a native Apple-silicon build of Kindle "
                         "Previewer: https://www.amazon.com/gp/help/customer/contact-us");
  }
}

}  // namespace pagelark
