#pragma once
// Everything built on libzip, which brings OpenSSL's libcrypto with it: reading ZIP members
// (ZipReader) and extracting CBZs (extract_zip). It is a module the engine loads on first use
// (core/engine_module.hpp), so that programs do not load those libraries at every start: a
// conversion from a folder of pages to a CBZ or an EPUB never needs them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/zip_reader.hpp"

namespace pagelark {

namespace archive_detail {
struct ReadResult;  // declared only: core reads through this module too
}

// What the module hands the engine: its entry point "pagelark_libzip" returns this.
struct LibzipModule {
  // ZipReader's archive: opened with its members listed (an I/O failure with libzip's reason
  // when it is not a readable ZIP), read member by member, discarded.
  void* (*open)(const std::filesystem::path& path, std::vector<ZipReader::Entry>& entries);
  ZipReader::Read (*stream)(void* archive, std::uint64_t index, const ZipReader::Sink& sink);
  void (*discard)(void* archive);
  // archive_detail::extract_zip.
  archive_detail::ReadResult (*extract)(const std::filesystem::path& archive,
                                        const std::filesystem::path& targetdir);
};

// The module, loaded on the first call.
const LibzipModule& libzip_module();

// The module's own functions.
namespace libzip {
void* open(const std::filesystem::path& path, std::vector<ZipReader::Entry>& entries);
ZipReader::Read stream(void* archive, std::uint64_t index, const ZipReader::Sink& sink);
void discard(void* archive);
archive_detail::ReadResult extract_zip(const std::filesystem::path& archive,
                                       const std::filesystem::path& targetdir);
}  // namespace libzip

}  // namespace pagelark
