/*
 * Turns finished EPUBs into MOBI files, with KindleGen or the built-in writer, and puts the
 * results in place. makeMOBI picks one builder for the whole batch and runs one task per book on a
 * thread pool; each task reports through a MobiResult, where code 0 means success. makeMOBIFix
 * then patches the metadata of a built MOBI. For a preserved book, prepare_passthrough_epub must
 * run first: it stages a copy and records the destination in the options, which
 * finalize_passthrough_mobi looks up to move the MOBI out of the staging folder.
 */
#include "writers/mobi.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <span>
#include <sstream>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/memory_budget.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/thread_pool.hpp"
#include "core/uuid.hpp"
#include "options/profiles.hpp"
#include "preflight/epub_scan.hpp"
#include "preflight/publish.hpp"
#include "writers/dual_meta_fix.hpp"
#include "writers/kindlegen.hpp"
#include "writers/mobi_writer.hpp"

namespace pagelark {

namespace {

constexpr long long WINDOWS_STACK_BUFFER_OVERRUN = 3221226505LL;  // 0xC0000409

std::string quoted(const std::string& text) { return "'" + text + "'"; }

void write_kindlegen_log(const std::string& epub, const std::string& output) {
  const fs::path log =
      fs::path(epub).parent_path() / kindlegen_log_name(std::chrono::system_clock::now());
  std::ofstream out(log, std::ios::binary);
  out << output;
  out.close();
  // A log that cannot be written is only reported, so the KindleGen error itself still reaches the
  // caller.
  if (!out) std::cout << "Failed to write the KindleGen log " + log.string() + "\n" << std::flush;
}

// Moves a file, across file systems too, never over an existing file (another run may have
// taken the name since it was chosen); returns where the file now is. The destination appears
// complete or not at all.
fs::path move_file(const fs::path& from, const fs::path& to) {
  try {
    return place_without_replacing(from, to);
  } catch (const std::exception&) {
    // Most likely another file system: copy beside the destination, then place the copy.
  }
  const fs::path partial = partial_path_beside(to);
  try {
    fs::copy_file(from, partial);
    const fs::path placed = place_without_replacing(partial, to);
    // The source is removed last, once the destination is complete, so a failed copy loses
    // nothing.
    fs::remove(from);
    return placed;
  } catch (...) {
    remove_quietly(partial);
    throw;
  }
}

}  // namespace

std::string to_string(const MobiResult& result) {
  std::vector<std::string> warnings;
  warnings.reserve(result.warnings.size());
  for (const auto& w : result.warnings) warnings.push_back(quoted(w));
  return "(" + std::to_string(result.code) + ", " + quoted(result.error) + ", " +
         quoted(result.epub) + ", [" + join(warnings, ", ") + "])";
}

int mobi_worker_count(std::uint64_t total_memory_bytes) {
  // These are decimal gigabytes, so a machine with 2 GiB counts as 2.147 and gets 2 workers, and
  // one with 4 GiB counts as 4.29 and gets 4. An unknown size given as 0 gets 1.
  const double gigabytes = static_cast<double>(total_memory_bytes) / 1e9;
  if (gigabytes <= 2) return 1;
  if (gigabytes <= 4) return 2;
  return 4;
}

std::string kindlegen_log_name(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // The remainder is negative for times before the epoch; adding 1000 below turns -250 into 750
  // and keeps the field at three digits.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d-%02d-%02d-%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis < 0 ? millis + 1000 : millis));
  return std::string("kindlegen-log-") + buffer + ".txt";
}

// Reads the output line by line until the first error or success message decides the outcome.
// Warnings met before that are kept in the result, and on an "Error(" line they are also put in
// front of the error text. A more specific code on the same line replaces the general 1: "Error("
// together with ":E23026:" ends as 23026 with the text still set.
MobiResult interpret_kindlegen_run(const std::string& epub, long long exit_status,
                                   const std::string& output, bool webtoon) {
  MobiResult result{0, "", epub, {}};
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (contains(line, "Error(")) {
      result.code = 1;
      std::vector<std::string> parts = result.warnings;
      parts.push_back(line);
      parts.push_back("kindlegen logs dumped");
      result.error = join(parts, "\n\n");
      write_kindlegen_log(epub, output);
    }
    // Webtoon books have no cover on purpose.
    if (contains(line, "Warning(") &&
        !(webtoon && contains(line, ":W14016: Cover not specified"))) {
      result.warnings.push_back(line);
    }
    if (contains(line, ":E23026:")) result.code = 23026;
    if (contains(line, ":E23028:")) result.code = 23028;
    if (result.code > 0) break;
    // The success messages outrank the exit status: a book built with warnings counts as built
    // even though KindleGen ended non-zero.
    if (contains(line, ":I1036: Mobi file built successfully") ||
        contains(line, ":I1037: Mobi file built with WARNINGS!")) {
      result.code = 0;
      result.error.clear();
      return result;
    }
  }
  // The output named neither an error nor a success, so the exit status is all there is to report.
  if (result.code == 0) {
    result.code = -1;
    result.error = "Error " + std::to_string(exit_status);
    if (exit_status == WINDOWS_STACK_BUFFER_OVERRUN) {
      result.error += ": Unknown Windows error. Possibly filepath too long?";
    }
  }
  return result;
}

// Books at or above the size limit get code 23026 without starting KindleGen. A size that cannot
// be read does not stop the build. Exceptions become code -1, so one book's failure arrives as a
// result and not as a throw out of the pool's task.
MobiResult makeMOBIWorker(const std::string& epub, bool webtoon) {
  try {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(epub, ec);
    if (!ec && size >= MAX_KINDLEGEN_EPUB_BYTES) return {23026, "", epub, {}};
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run = subprocess_run(kindlegen_build_args(epub));
    if (run.returncode == 0 && !run.program_not_found) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      std::ostringstream line;
      line << "kindlegen: " << elapsed.count() << " sec\n";
      std::cout << line.str() << std::flush;
      return {0, "", epub, {}};
    }
    return interpret_kindlegen_run(epub, run.returncode, run.output, webtoon);
  } catch (const std::exception& e) {
    return {-1, e.what(), epub, {}};
  }
}

// Keeps the same size limit and result codes as makeMOBIWorker, so makeMOBI handles both builders
// alike.
MobiResult make_mobi_builtin(const std::string& epub, const std::string& content_type) {
  try {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(epub, ec);
    if (!ec && size >= MAX_KINDLEGEN_EPUB_BYTES) return {23026, "", epub, {}};
    const auto start = std::chrono::steady_clock::now();
    write_mobi(epub, mobi_path_of(epub), content_type);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::ostringstream line;
    line << "MOBI writer: " << elapsed.count() << " sec\n";
    std::cout << line.str() << std::flush;
    return {0, "", epub, {}};
  } catch (const std::exception& e) {
    return {-1, e.what(), epub, {}};
  }
}

std::string mobi_content_type(const ConversionOptions& options) {
  return ProfilesKindlePDOC().contains(options.profile) && !options.ebok ? "PDOC" : "EBOK";
}

// An explicit choice is taken without a probe, so a missing KindleGen then shows up as a failure
// of the individual books. Other values fall back to "builtin" unless the probe is Ready.
std::string resolve_mobi_builder(const ConversionOptions& options) {
  if (options.mobi_builder == "builtin" || options.mobi_builder == "kindlegen") {
    return options.mobi_builder;
  }
  return probe_kindlegen().status == KindleGenProbe::Status::Ready ? "kindlegen" : "builtin";
}

std::vector<MobiResult> makeMOBI(const std::vector<std::string>& work,
                                 const ConversionContext& context, std::size_t workers) {
  std::vector<MobiResult> results;
  if (work.empty()) return results;
  const std::string builder = resolve_mobi_builder(context.options);
  if (builder == "builtin" && context.options.mobi_builder != "builtin") {
    context.print(BUILTIN_MOBI_NOTE);
  }
  if (workers == 0) workers = static_cast<std::size_t>(mobi_worker_count(total_physical_memory()));
  // Both numbers are at least 1 here: empty work has returned already and 0 workers has been
  // replaced.
  ThreadPool pool(std::min(workers, work.size()));
  const bool webtoon = context.options.webtoon;
  const std::string content_type = mobi_content_type(context.options);
  std::vector<std::function<MobiResult()>> tasks;
  tasks.reserve(work.size());
  for (const std::string& epub : work) {
    if (builder == "builtin") {
      tasks.emplace_back([epub, content_type] { return make_mobi_builtin(epub, content_type); });
    } else {
      tasks.emplace_back([epub, webtoon] { return makeMOBIWorker(epub, webtoon); });
    }
  }
  ProgressSink* gui = context.qtgui;
  // A failed book is still appended to the results before the callback answers false, so the
  // caller finds its error there. The answer is also false once the GUI's conversion is no longer
  // alive.
  run_tasks<MobiResult>(pool, std::move(tasks), [&](MobiResult result) {
    bool keep_going = result.code == 0;
    for (const auto& warning : result.warnings) std::cout << warning << '\n';
    std::cout << std::flush;
    context.progress("tick");
    if (gui != nullptr) {
      for (const auto& warning : result.warnings) gui->addMessage(warning, "warning", false);
      if (!result.warnings.empty()) gui->addMessage("", "warning", false);
      if (!gui->conversionAlive()) keep_going = false;
    }
    results.push_back(std::move(result));
    return keep_going;
  });
  return results;
}

// Replaces just the last extension: "vol.1.epub" becomes "vol.1.mobi".
std::string mobi_path_of(const std::string& epub) {
  return fs::path(epub).replace_extension(".mobi").string();
}

MobiFixResult makeMOBIFix(const std::string& item, const std::string& uuid,
                          const ConversionOptions& options) {
  const bool is_pdoc = mobi_content_type(options) == "PDOC";
  try {
    // The EPUB goes before finalizing because finalize_passthrough_mobi removes the staging folder
    // only when it is empty. The later steps need the path text of item, not the file.
    if (!options.keep_epub) fs::remove(item);
    const std::span<const std::uint8_t> asin(reinterpret_cast<const std::uint8_t*>(uuid.data()),
                                             uuid.size());
    DualMobiMetaFix(mobi_path_of(item), asin, is_pdoc);
    (void)finalize_passthrough_mobi(item, options);
    return {};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

std::vector<std::string> prepare_passthrough_epub(const std::string& source,
                                                  ConversionContext& context) {
  ConversionOptions& options = context.options;
  const fs::path src(source);
  std::error_code ec;
  if (!fs::is_regular_file(src, ec) || ascii_lower(src.extension().string()) != ".epub") {
    throw user_warning("EPUB → MOBI (preserve book) accepts a single .epub file as input.");
  }
  if (options.preflight) {
    publish_preflight_report(scan_epub(src, options.profile, "MOBI-PASSTHROUGH"),
                             context.job_progress + "Source EPUB", context);
  }
  context.print("Preserving EPUB text, layout, navigation, and resources...");
  const fs::path parent = options.tempdir ? fs::absolute(src).parent_path() : system_temp_dir();
  TempFolder staging = make_temp_folder("TAV-book-", parent);
  // The staged path is taken before the folder object is moved from. Handing that object to the
  // context keeps the folder in place after this function returns.
  const fs::path staged = staging.path() / src.filename();
  context.held_folders.push_back(std::move(staging));
  try {
    fs::copy_file(src, staged);
    fs::last_write_time(staged, fs::last_write_time(src));
  } catch (const fs::filesystem_error& e) {
    throw io_failure("Cannot copy " + source + " for KindleGen: " + e.code().message());
  }
  // The key must be the exact string returned below, since finalize_passthrough_mobi looks the
  // destination up by it.
  options.passthrough_destinations[staged.string()] =
      get_passthrough_destination(source, options.output);
  options.uuid = random_uuid4();
  return {staged.string()};
}

// A requested ".mobi" name is the file itself, any other request is a folder, and no request means
// beside the source. With "/out" and "Book.epub" the result is "/out/Book.mobi", or
// "/out/Book_pagelark0.mobi" if that exists. Missing output folders are created here.
std::string get_passthrough_destination(const std::string& source,
                                        const std::optional<std::string>& requested_output) {
  fs::path destination;
  if (requested_output) {
    const fs::path wanted = fs::absolute(*requested_output);
    if (ascii_lower(wanted.extension().string()) == ".mobi") {
      destination = wanted;
      if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    } else {
      fs::create_directories(wanted);
      destination = wanted / (fs::path(source).stem().string() + ".mobi");
    }
  } else {
    destination = fs::absolute(fs::path(source).replace_extension(".mobi"));
  }
  std::error_code ec;
  if (fs::exists(destination, ec)) {
    const std::string stem = destination.stem().string();
    const fs::path folder = destination.parent_path();
    for (long counter = 0;; ++counter) {
      const fs::path candidate = folder / (stem + "_pagelark" + std::to_string(counter) + ".mobi");
      if (!fs::exists(candidate, ec)) return candidate.string();
    }
  }
  return destination.string();
}

std::string finalize_passthrough_mobi(const std::string& staged_epub,
                                      const ConversionOptions& options) {
  const auto found = options.passthrough_destinations.find(staged_epub);
  // Without an entry the book was not staged, and its MOBI stays beside the EPUB.
  if (found == options.passthrough_destinations.end()) return mobi_path_of(staged_epub);
  const fs::path destination = found->second;
  const fs::path placed = move_file(mobi_path_of(staged_epub), destination);
  const fs::path staging = fs::path(staged_epub).parent_path();
  // A kept EPUB still lies in the staging folder, which is then left alone.
  if (temp_folder_is_empty(staging)) {
    std::error_code ec;
    fs::remove_all(staging, ec);
  }
  return placed.string();
}

}  // namespace pagelark
