#pragma once
// The signatures and fixed sizes of a ZIP file's records, shared by its reader and its writer.
#include <cstddef>
#include <cstdint>

namespace pagelark::zip_records {

inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr std::uint32_t ENTRY_SIGNATURE = 0x02014b50;
inline constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
inline constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t END64_LOCATOR_SIGNATURE = 0x07064b50;
// Sizes without names, extra fields and comments.
inline constexpr std::size_t ENTRY_SIZE = 46;
inline constexpr std::size_t END_SIZE = 22;
inline constexpr std::size_t END64_SIZE = 56;
inline constexpr std::size_t END64_LOCATOR_SIZE = 20;

}  // namespace pagelark::zip_records
