// ComicInfo.xml: parsing, writing back, and parsing what was written.
#include "sources/metadata.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const auto xml = fuzz::write_input({data, size}, "ComicInfo.xml");
  fuzz::expect_clean_refusal([&] {
    MetadataParser parser(xml.string());
    parser.saveXML();
    const MetadataParser again(xml.string());
    // What we wrote must read back as the same record.
    if (!(again.data == parser.data)) __builtin_trap();
  });
  return 0;
}
