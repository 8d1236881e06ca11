#pragma once
// Splitting a converted book into volumes: each volume is a work folder of its own, so that
// every output file stays below the size the device or service accepts, or so that each chapter
// becomes a book.
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "options/conversion_context.hpp"

namespace pagelark {

// The largest size of one volume in bytes: `targetsize` megabytes, else 100 MB for webtoons and
// 400 MB for everything else.
[[nodiscard]] std::uintmax_t volume_size_limit(const ConversionOptions& options);

// What packing adds to the pages of a volume: the documents, archive entries and cover of the
// book format. Volumes are filled so that pages and overhead together stay within the limit.
struct PackingOverhead {
  std::uintmax_t per_volume = 0;
  std::uintmax_t per_page = 0;
};

// The overhead of `options.format`, with a cover of `cover_bytes` in each volume that gets one.
[[nodiscard]] PackingOverhead packing_overhead(const ConversionOptions& options,
                                               std::uintmax_t cover_bytes);

// Splits the pages of the work folder `path` into volumes and returns every volume's work
// folder, `path` first, then the new ones in creation order. A page tree mixing depths is
// flattened first. Fails with the user warning "Unsupported directory structure." when the page
// tree holds no file.
std::vector<std::filesystem::path> chunk_directory(const std::filesystem::path& path,
                                                   ConversionContext& context,
                                                   const PackingOverhead& overhead = {});

// Moves pages (mode 1), chapter folders (mode 2) or top-level folders (mode 3 and above) out of
// the page tree `path` into new volumes made in `parent`; returns the new volumes' root folders.
// Modes 1 and 2 fill volumes in order up to the size limit; a unit larger than the limit makes a
// volume of its own, and the first volume always keeps the first unit, so no volume is empty.
std::vector<std::filesystem::path> chunk_process(const std::filesystem::path& path, int mode,
                                                 const std::filesystem::path& parent,
                                                 ConversionContext& context,
                                                 const PackingOverhead& overhead = {});

// Makes a new "TAV-" work folder in `parent` with an empty OEBPS/Images and returns (its page
// tree, its root). The conversion holds the folder until it ends.
std::pair<std::filesystem::path, std::filesystem::path> createNewTome(
    const std::filesystem::path& parent, ConversionContext& context);

}  // namespace pagelark
