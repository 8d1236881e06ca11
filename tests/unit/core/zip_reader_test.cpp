#include "core/zip_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

using ::testing::HasSubstr;

TEST(ZipReader, HoldsNoMemberLargerThanAskedButVerifiesAnySize) {
  testing::TempDir dir;
  const auto path = dir.path() / "book.zip";
  testing::write_zip(path, {{"small.txt", "tiny"}, {"big.bin", std::string(4096, 'x')}}, true);
  const ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), 2U);
  EXPECT_EQ(zip.read(0, 4).data, "tiny");
  const auto big = zip.read("big.bin", 1000);
  EXPECT_FALSE(big.data.has_value());
  EXPECT_THAT(big.error, HasSubstr("too large"));
  const auto verified = zip.verify(1);
  EXPECT_TRUE(verified.error.empty()) << verified.error;
  EXPECT_FALSE(verified.data.has_value());
}

}  // namespace
}  // namespace pagelark
