// KindleGen builds, their result records, the header fix and the EPUB passthrough.
#include "writers/mobi.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <mutex>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "support/archive_fixtures.hpp"
#include "support/kindlegen_env.hpp"
#include "support/temp_dir.hpp"
#include "writers/dual_meta_fix.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that can't be opened gives an empty vector, the same as an empty file. A final newline
// adds no extra line, so the vector's size counts the entries in a run log.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Looks at the direct children of the folder, in whatever order the directory iterator gives them,
// so a caller may depend on the count but not on which log comes first.
std::vector<fs::path> logs_in(const fs::path& folder) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("kindlegen-log-")) logs.push_back(entry);
  }
  return logs;
}

// Reads the whole file, cuts out one header record and returns the first EXTH entry of the type. A
// missing entry and an empty one both come back as "". Record 0 is the default header; a joint
// file has a second header in a later record.
std::string exth_text(const fs::path& mobi, std::uint32_t type, std::int64_t record = 0) {
  std::ifstream in(mobi, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  const auto found = read_exth(readsection(file, record), type);
  return found.empty() ? "" : std::string(found.front().begin(), found.front().end());
}

// Runs the interpreter on canned output, so no process is started. What the output says goes
// before the exit status, which counts when no known line is found: "Segmentation fault" with 139
// becomes code -1 and "Error 139".
TEST(KindleGenResults, OutputLinesBecomeRecords) {
  const std::string warning = "Warning(prcgen):W14029: Image is too small";
  const std::string cover = "Warning(prcgen):W14016: Cover not specified";
  const std::string error = "Error(prcgen):E21018: Enhanced Mobi building failed";
  struct Case {
    std::string name;
    std::string output;
    long long status;
    bool webtoon;
    MobiResult expected;  // epub filled in below
    bool log;
  };
  // The "error line" row also holds a success line, yet the error wins: code 1, with the warning
  // and the error each followed by a blank line and then the note about the dumped logs. Two rows
  // leave out the "Info(prcgen)" prefix, so I1037 has to be recognised without it. The Windows
  // status is above 2147483647, hence the long long field.
  const std::vector<Case> cases = {
      {"built with warnings",
       warning + "\nInfo(prcgen):I1037: Mobi file built with WARNINGS!\n",
       1,
       false,
       {0, "", "", {warning}},
       false},
      {"success line despite the status",
       "Info(prcgen):I1036: Mobi file built successfully\n",
       1,
       false,
       {0, "", "", {}},
       false},
      {"webtoon drops the missing cover",
       cover + "\n" + warning + "\n:I1037: Mobi file built with WARNINGS!\n",
       1,
       true,
       {0, "", "", {warning}},
       false},
      {"other books keep it",
       cover + "\n:I1037: Mobi file built with WARNINGS!\n",
       1,
       false,
       {0, "", "", {cover}},
       false},
      {"error line",
       warning + "\n" + error + "\nInfo(prcgen):I1036: Mobi file built successfully\n",
       2,
       false,
       {1, warning + "\n\n" + error + "\n\nkindlegen logs dumped", "", {warning}},
       true},
      {"too large", "Info(prcgen):E23026: too large\n", 2, false, {23026, "", "", {}}, false},
      {"E23028", "Info(prcgen):E23028: whatever\n", 2, false, {23028, "", "", {}}, false},
      {"nothing known", "Segmentation fault\n", 139, false, {-1, "Error 139", "", {}}, false},
      {"Windows status",
       "",
       3221226505LL,
       false,
       {-1, "Error 3221226505: Unknown Windows error. Possibly filepath too long?", "", {}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because the log is expected beside the book and one left by an
    // earlier case would be counted here.
    testing::TempDir dir;
    const std::string epub = (dir.path() / "book.epub").string();
    MobiResult expected = c.expected;
    expected.epub = epub;
    EXPECT_EQ(interpret_kindlegen_run(epub, c.status, c.output, c.webtoon), expected);
    const auto logs = logs_in(dir.path());
    if (c.log) {
      // Has to be an ASSERT: front() on an empty vector below would be undefined.
      ASSERT_EQ(logs.size(), 1U);
      std::ifstream in(logs.front());
      // The log holds the raw output unchanged, not the shortened message from the result.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.output);
    } else {
      EXPECT_TRUE(logs.empty());
    }
  }
}

TEST(KindleGenResults, LogNameCarriesLocalTimeWithMilliseconds) {
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and shows as 03 in the name.
  // With tm_isdst at -1, mktime works out daylight saving itself. The time is built from local
  // fields, so the expected name holds in whatever time zone the test runs.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 12;
  local.tm_min = 30;
  local.tm_sec = 45;
  local.tm_isdst = -1;
  // mktime gives whole seconds, so the 123 milliseconds have to be added to the time point
  // separately.
  const auto when =
      std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(123);
  EXPECT_EQ(kindlegen_log_name(when), "kindlegen-log-2026-03-04T12-30-45-123.txt");
}

TEST(MobiBuilds, WorkerCountFollowsTotalMemory) {
  struct Case {
    std::uint64_t bytes;
    int workers;
  };
  // The limits belong to the lower step: exactly 2000000000 bytes still gives 1 worker and one
  // byte more gives 2, while 4000000000 gives 2 and one byte more gives 4. A total of 0 still
  // gives one worker, so builds can go on.
  for (const Case c : {Case{0, 1}, Case{2000000000, 1}, Case{2000000001, 2}, Case{4000000000, 2},
                       Case{4000000001, 4}, Case{8000000000, 4}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(mobi_worker_count(c.bytes), c.workers);
  }
}

TEST(MobiBuilds, BooksOfSixHundredMebibytesAreNotSentToKindleGen) {
  testing::TempDir dir;
  // Each run of the double adds a line to runs.log, which lets the test count how often it was
  // started.
  testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
  const fs::path big = dir.write("big.epub", "");
  fs::resize_file(big, MAX_KINDLEGEN_EPUB_BYTES);  // sparse
  const fs::path fits = dir.write("fits.epub", "");
  fs::resize_file(fits, MAX_KINDLEGEN_EPUB_BYTES - 1);

  // The limit itself is already too big. The result has the code that an E23026 line from
  // KindleGen would give, so callers handle both in the same way.
  EXPECT_EQ(makeMOBIWorker(big.string(), false), (MobiResult{23026, "", big.string(), {}}));
  // No log file means the double was not started at all for the big book; the single line counted
  // below then belongs to the book one byte smaller.
  EXPECT_FALSE(fs::exists(dir.path() / "runs.log"));
  EXPECT_EQ(makeMOBIWorker(fits.string(), false).code, 0);
  EXPECT_EQ(read_lines(dir.path() / "runs.log").size(), 1U);
}

TEST(MobiBuilds, EveryEpubIsBuiltWithTheExpectedArguments) {
  testing::TempDir dir;
  testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
  // The names are in ascending order, so the work list is already sorted and can be compared with
  // the sorted results below.
  std::vector<std::string> work;
  for (const char* name : {"a.epub", "b.epub", "c.epub", "d.epub", "e.epub"}) {
    work.push_back(dir.write(name, "epub").string());
  }
  ConversionContext context;
  context.options.mobi_builder = "kindlegen";
  const auto results = makeMOBI(work, context);
  ASSERT_EQ(results.size(), work.size());
  std::vector<std::string> built;
  for (const auto& r : results) {
    EXPECT_EQ(r.code, 0) << r.epub;
    built.push_back(r.epub);
    EXPECT_TRUE(fs::exists(mobi_path_of(r.epub)));
  }
  // Builds may finish in a different order from the work list, so the results and the run log are
  // both sorted before comparing.
  std::sort(built.begin(), built.end());
  EXPECT_EQ(built, work);
  auto runs = read_lines(dir.path() / "runs.log");
  std::sort(runs.begin(), runs.end());
  ASSERT_EQ(runs.size(), work.size());
  // Arguments are logged on one line with tabs between them. The lines differ only in the path at
  // the end, so after sorting the first one belongs to a.epub.
  EXPECT_EQ(runs[0], "-dont_append_source\t-locale\ten\t" + work[0]);
}

// Turns each callback into a "kind:text" string, so a test can check the order of ticks and
// messages. The lock protects the writes, but events is public and read without it, so read it
// only after makeMOBI has returned.
class RecordingSink : public ProgressSink {
 public:
  explicit RecordingSink(bool alive) : alive_(alive) {}
  void progressBarTick(const std::string& text) override { record("tick:" + text); }
  // The replace flag is dropped: a message meant to replace the last one is still recorded as an
  // entry of its own.
  void addMessage(const std::string& text, const std::string& kind, bool /*replace*/) override {
    record(kind + ":" + text);
  }
  // The answer is fixed for the sink's lifetime; false acts as a stop request made before the
  // first build.
  [[nodiscard]] bool conversionAlive() const override { return alive_; }
  std::vector<std::string> events;

 private:
  void record(const std::string& e) {
    std::lock_guard lock(mutex_);
    events.push_back(e);
  }
  std::mutex mutex_;
  bool alive_;
};

TEST(MobiBuilds, FirstFailureOrStopRequestCancelsTheRest) {
  struct Case {
    std::string name;
    std::string mode;
    bool alive;
    long long code;
  };
  // The stop request row differs from the others: its build succeeds with code 0 and the sink's
  // answer alone ends the run. The other rows keep the sink alive, so there the failure code has
  // to do it.
  const Case cases[] = {
      {"KindleGen error", "error", true, 1},
      {"book too large", "e23026", true, 23026},
      {"unknown failure", "fail", true, -1},
      {"stop request", "warnings", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // Only the first book misbehaves; one worker makes the order of builds fixed. The next
    // build may already have started when the first result arrives: it runs to its end, but its
    // result is dropped.
    testing::KindleGenDouble kindlegen(dir.path() / "runs.log", c.mode, "first");
    const std::vector<std::string> work = {dir.write("first.epub", "x").string(),
                                           dir.write("second.epub", "x").string(),
                                           dir.write("third.epub", "x").string()};
    RecordingSink sink(c.alive);
    ConversionContext context;
    context.options.mobi_builder = "kindlegen";
    // The context holds a plain pointer, so the sink is declared first and outlives it.
    context.qtgui = &sink;
    const auto results = makeMOBI(work, context, 1);
    // Results stop at the first book, with no placeholders for the books left out. A caller can't
    // expect one result per input after a failure or a stop.
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].code, c.code);
    EXPECT_EQ(results[0].epub, work[0]);
    ASSERT_FALSE(sink.events.empty());
    // The tick comes before any message, for a failed build as well.
    EXPECT_EQ(sink.events.front(), "tick:tick");
    if (c.mode == "warnings") {
      // The warnings of the finished book are still passed on after a stop request, one message
      // each, and a warning with empty text closes the list.
      EXPECT_THAT(sink.events,
                  ElementsAre("tick:tick", "warning:Warning(prcgen):W14016: Cover not specified",
                              "warning:Warning(prcgen):W14029: Image is too small for the screen",
                              "warning:"));
    }
  }
}

TEST(MobiFix, PatchesTheMobiAndDeletesTheEpubUnlessKept) {
  struct Case {
    std::string profile;
    bool ebok;
    bool keep_epub;
    std::string type;
  };
  // Without the ebok option a KPW5 book becomes PDOC, and with it EBOK. The Custom profile gives
  // EBOK even when the option is off.
  const Case cases[] = {
      {"KPW5", false, false, "PDOC"},
      {"KPW5", true, false, "EBOK"},
      {"Custom", false, true, "EBOK"},
  };
  const std::string uuid = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + (c.ebok ? " ebok" : "") + (c.keep_epub ? " keep" : ""));
    testing::TempDir dir;
    testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
    const std::string epub = dir.write("book.epub", "x").string();
    // The fix patches a MOBI that already exists beside the EPUB, so the build has to come first.
    ASSERT_EQ(makeMOBIWorker(epub, false).code, 0);
    ConversionOptions options;
    options.profile = c.profile;
    options.ebok = c.ebok;
    options.keep_epub = c.keep_epub;

    const MobiFixResult fixed = makeMOBIFix(epub, uuid, options);
    EXPECT_TRUE(fixed.ok) << fixed.error;
    EXPECT_EQ(fs::exists(epub), c.keep_epub);
    const std::string mobi = mobi_path_of(epub);
    for (std::int64_t header : {0, 2}) {  // the double writes a joint MOBI + KF8 file
      EXPECT_EQ(exth_text(mobi, 113, header), uuid);
      EXPECT_EQ(exth_text(mobi, 501, header), c.type);
    }
  }
}

TEST(MobiFix, FailuresComeBackAsText) {
  testing::TempDir dir;
  const std::string epub = dir.write("book.epub", "x").string();
  // Shares the EPUB's stem, so the fix picks it up as the built MOBI. Its content makes the header
  // reading fail, and that failure has to come back in the result, since an exception leaving
  // makeMOBIFix would fail this test.
  dir.write("book.mobi", "not a MOBI file at all, far too short");
  ConversionOptions options;
  options.profile = "KV";
  const MobiFixResult fixed = makeMOBIFix(epub, "uuid", options);
  EXPECT_FALSE(fixed.ok);
  EXPECT_THAT(fixed.error, HasSubstr("not a MOBI file"));
}

TEST(Passthrough, DestinationNames) {
  testing::TempDir dir;
  const fs::path source = dir.write("in/Book.epub", "x");
  struct Case {
    std::string name;
    std::optional<std::string> output;
    std::vector<std::string> existing;
    std::string expected;  // relative to the test folder
  };
  // A path ending in .MOBI, in either letter case, names the file itself, while "outdir" is taken
  // as a folder and gets the source's stem. Taken names get a counter that starts at 0: with
  // Book.mobi and Book_pagelark0.mobi present, the answer is Book_pagelark1.mobi.
  const Case cases[] = {
      {"beside the source", std::nullopt, {}, "in/Book.mobi"},
      {"beside, taken", std::nullopt, {"in/Book.mobi"}, "in/Book_pagelark0.mobi"},
      {"beside, counter taken",
       std::nullopt,
       {"in/Book.mobi", "in/Book_pagelark0.mobi"},
       "in/Book_pagelark1.mobi"},
      {"a MOBI file in new folders", "out/deep/Named.MOBI", {}, "out/deep/Named.MOBI"},
      {"a folder", "outdir", {}, "outdir/Book.mobi"},
      {"a folder holding the name",
       "outdir2",
       {"outdir2/Book.mobi"},
       "outdir2/Book_pagelark0.mobi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : c.existing) dir.write(e, "old");
    std::optional<std::string> output;
    if (c.output) output = (dir.path() / *c.output).string();
    EXPECT_EQ(get_passthrough_destination(source.string(), output),
              (dir.path() / c.expected).string());
    // The cases share one folder, so each removes its files; otherwise a later case would find
    // names taken that it doesn't list.
    for (const auto& e : c.existing) fs::remove(dir.path() / e);
  }
  // No case writes anything into out/deep, so the folder can only come from the call that worked
  // out the destination.
  EXPECT_TRUE(fs::is_directory(dir.path() / "out/deep"));
}

TEST(Passthrough, OnlyASingleEpubFileIsAccepted) {
  testing::TempDir dir;
  // A wrong extension, a folder and a missing file are all refused with the same message.
  for (const fs::path& source :
       {dir.write("book.cbz", "x"), dir.path(), dir.path() / "absent.epub"}) {
    SCOPED_TRACE(source.string());
    ConversionContext context;
    context.options.preflight = false;
    try {
      (void)prepare_passthrough_epub(source.string(), context);
      // Reached only if the call returns. An exception of another type passes the handler below
      // and fails the test as well.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::UserWarning);
      EXPECT_STREQ(f.what(), "EPUB → MOBI (preserve book) accepts a single .epub file as input.");
    }
  }
}

TEST(Passthrough, StagedEpubEndsAsMobiAtItsDestination) {
  testing::TempDir dir;
  testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
  const fs::path source = dir.write("Novel.EPUB", "epub bytes");
  // Takes the obvious destination, so the book has to end up as Novel_pagelark0.mobi.
  dir.write("Novel.mobi", "an older MOBI that must survive");
  ConversionContext context;
  context.options.preflight = false;
  context.options.tempdir = true;  // stage beside the source, inside the test folder
  context.options.profile = "KPW5";

  // Besides returning the staged path, the call writes the uuid and the destination into the
  // context's options. The build and the fix below depend on both, so the three calls must share
  // one context and keep this order.
  const auto staged = prepare_passthrough_epub(source.string(), context);
  ASSERT_EQ(staged.size(), 1U);
  const fs::path staging = fs::path(staged[0]).parent_path();
  EXPECT_THAT(staging.filename().string(), StartsWith("TAV-book-"));
  EXPECT_EQ(staging.parent_path(), dir.path());
  EXPECT_EQ(fs::path(staged[0]).filename(), "Novel.EPUB");
  // The staged copy keeps the source's modification time.
  EXPECT_EQ(fs::last_write_time(staged[0]), fs::last_write_time(source));
  ASSERT_EQ(context.options.uuid.size(), 36U);
  // Index 14 is the first digit of the third group (8 + 1 + 4 + 1 characters come before it),
  // which gives the UUID version; 4 means random. The size check above keeps the index in range.
  EXPECT_EQ(context.options.uuid[14], '4');
  const std::string destination = (dir.path() / "Novel_pagelark0.mobi").string();
  EXPECT_EQ(context.options.passthrough_destinations.at(staged[0]), destination);

  const auto results = makeMOBI(staged, context);
  ASSERT_EQ(results.size(), 1U);
  ASSERT_EQ(results[0].code, 0);
  // For a staged book the fix also moves the MOBI to its recorded destination and removes the
  // staging folder, as the checks below show. The user's own EPUB stays, because the copy was
  // built instead.
  const MobiFixResult fixed = makeMOBIFix(staged[0], context.options.uuid, context.options);
  ASSERT_TRUE(fixed.ok) << fixed.error;
  EXPECT_EQ(exth_text(destination, 113), context.options.uuid);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(read_lines(dir.path() / "Novel.mobi"),
            std::vector<std::string>{"an older MOBI that must survive"});
}

TEST(Passthrough, FinalMoveNeverReplacesAFileThatAppearedMeanwhile) {
  testing::TempDir dir;
  const fs::path staging = dir.path() / "TAV-book-x";
  fs::create_directories(staging);
  // The staged EPUB is not written: its path serves as the key for the destination and as the base
  // for the MOBI's name.
  const std::string staged = (staging / "Novel.epub").string();
  write_text_file(staging / "Novel.mobi", "the new book");
  ConversionOptions options;
  const fs::path destination = dir.path() / "Novel.mobi";
  options.passthrough_destinations[staged] = destination.string();
  // Written after the destination was recorded, as if another run had taken the name during the
  // build.
  write_text_file(destination, "another run's book");

  // The returned path can differ from the recorded destination, so a caller has to use the return
  // value to find the book.
  const fs::path placed = finalize_passthrough_mobi(staged, options);
  EXPECT_EQ(placed, dir.path() / "Novel_tav0.mobi");
  EXPECT_EQ(read_lines(placed), std::vector<std::string>{"the new book"});
  EXPECT_EQ(read_lines(destination), std::vector<std::string>{"another run's book"});
}

TEST(Passthrough, OrdinaryEpubsKeepTheirMobiPath) {
  ConversionOptions options;
  // With no destination recorded for the path, the result is the EPUB's path with its extension
  // changed. Nothing is moved, so neither file has to exist.
  EXPECT_EQ(finalize_passthrough_mobi("/books/One.epub", options), "/books/One.mobi");
}

}  // namespace
}  // namespace pagelark
