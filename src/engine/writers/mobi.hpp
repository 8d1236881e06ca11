#pragma once
// Kindle MOBI files from EPUB books: KindleGen builds in parallel, the header fix, and the
// passthrough of an existing EPUB book to MOBI without touching its content.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options/conversion_context.hpp"

namespace pagelark {

// KindleGen refuses books this large (600 MiB); they are not even sent to it.
inline constexpr std::uintmax_t MAX_KINDLEGEN_EPUB_BYTES = 629145600;

// The outcome of one KindleGen build.
struct MobiResult {
  // 0 built (maybe with warnings); 1 KindleGen printed an error line; 23026 the book is too
  // large; 23028 KindleGen reported E23028; -1 KindleGen failed otherwise.
  long long code = 0;
  std::string error;
  std::string epub;
  std::vector<std::string> warnings;

  bool operator==(const MobiResult&) const = default;
};

// The record as one line for the command line's failure report.
[[nodiscard]] std::string to_string(const MobiResult& result);

// Parallel builds by total physical memory: KindleGen needs much memory per book.
[[nodiscard]] int mobi_worker_count(std::uint64_t total_memory_bytes);

// "kindlegen-log-" + local date and time with milliseconds, ':' and '.' made '-', + ".txt".
[[nodiscard]] std::string kindlegen_log_name(std::chrono::system_clock::time_point when);

// Turns a finished KindleGen run that ended with a non-zero status into its record. Writes the
// whole output to a log file beside the EPUB when KindleGen printed an error line.
[[nodiscard]] MobiResult interpret_kindlegen_run(const std::string& epub, long long exit_status,
                                                 const std::string& output, bool webtoon);

// One build: the size check, KindleGen, and the record. Never throws.
[[nodiscard]] MobiResult makeMOBIWorker(const std::string& epub, bool webtoon);

// One build with the built-in writer: the same size check, then the MOBI beside the EPUB. A
// book the writer cannot make comes back as code -1 with the reason. Never throws.
[[nodiscard]] MobiResult make_mobi_builtin(const std::string& epub,
                                           const std::string& content_type);

// "PDOC" for the Kindle profiles of the PDOC table unless `ebok`, else "EBOK".
[[nodiscard]] std::string mobi_content_type(const ConversionOptions& options);

// The builder the MOBI step uses, "kindlegen" or "builtin": the `mobi_builder` option, where
// "auto" means KindleGen when it starts and the built-in writer otherwise.
[[nodiscard]] std::string resolve_mobi_builder(const ConversionOptions& options);

// The line a conversion prints when it builds without KindleGen because none was found (the
// desktop worker resolves the builder first and shows it in its message list).
inline constexpr const char* BUILTIN_MOBI_NOTE =
    "KindleGen not found: building MOBI with the built-in writer.";

// Builds one MOBI per EPUB in parallel, with the builder of resolve_mobi_builder (saying so in
// one line when "auto" found no KindleGen), and returns the records in the order the builds
// finished. The first failed build, or a stop request from the progress sink, cancels the
// builds that have not finished: those not started are dropped, and running ones are waited
// for (KindleGen is not interrupted, so that it writes nothing after this returns) and left
// out of the result. `workers` 0 sizes the pool by memory.
[[nodiscard]] std::vector<MobiResult> makeMOBI(const std::vector<std::string>& work,
                                               const ConversionContext& context,
                                               std::size_t workers = 0);

struct MobiFixResult {
  bool ok = true;
  std::string error;
};

// The MOBI path KindleGen writes for an EPUB.
[[nodiscard]] std::string mobi_path_of(const std::string& epub);

// After all builds succeeded, per EPUB: deletes the EPUB (unless keep_epub), sets the MOBI's
// ASIN to `uuid` and its content type (PDOC for Kindle profiles unless ebok, else EBOK), and
// moves a passthrough MOBI to its destination. Failures come back as (false, text).
[[nodiscard]] MobiFixResult makeMOBIFix(const std::string& item, const std::string& uuid,
                                        const ConversionOptions& options);

// Stages an EPUB book for KindleGen in a "TAV-book-" folder and returns its path as the
// one-element result list; records its MOBI destination and sets a new uuid.
[[nodiscard]] std::vector<std::string> prepare_passthrough_epub(const std::string& source,
                                                                ConversionContext& context);

// Where the MOBI of a passthrough goes: the `output` switch (a .mobi file or a folder) or
// beside the source; "_pagelark" + counter when that file exists.
[[nodiscard]] std::string get_passthrough_destination(
    const std::string& source, const std::optional<std::string>& requested_output);

// Moves a staged passthrough MOBI to its destination and returns where it landed: never over a
// file that appeared there since the destination was chosen (the next free name then); for any
// other EPUB returns its MOBI path unchanged.
[[nodiscard]] std::string finalize_passthrough_mobi(const std::string& staged_epub,
                                                    const ConversionOptions& options);

}  // namespace pagelark
