// The manual pages and shell completions generated from the option tables.
#include "cli/docs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "options/option_table.hpp"
#include "options/profiles.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A missing path is recorded as a failure without stopping the test, and the caller goes on with
// an empty text.
std::string doc(const std::string& path) {
  for (const auto& file : doc_files()) {
    if (file.path == path) return file.content;
  }
  ADD_FAILURE() << "no generated " << path;
  return {};
}

// Collects all spellings of every option in table order, short and long alike. A template because
// the two programs' tables need not share an entry type.
template <typename Def>
std::vector<std::string> switches_of(const std::vector<Def>& table) {
  std::vector<std::string> all;
  for (const auto& def : table) all.insert(all.end(), def.switches.begin(), def.switches.end());
  return all;
}

// Runs `script` in bash after loading the completion of `program`, and returns what it printed.
std::string in_bash(const std::string& program, const std::string& script) {
  // The folder has to outlive the bash run, since the script sources the completion file from it.
  testing::TempDir dir;
  const fs::path completion = dir.write(program, doc("bash-completion/completions/" + program));
  const auto run =
      subprocess_run({"bash", "--norc", "-c", "source '" + completion.string() + "'\n" + script});
  EXPECT_EQ(run.returncode, 0) << run.output;
  return run.output;
}

// Takes the expected switches from the option tables themselves, so a switch added to a table but
// absent from a generated file fails here.
TEST(Docs, EveryFileNamesEverySwitchOfItsProgram) {
  struct Case {
    std::string program;
    std::vector<std::string> switches;
  };
  const Case cases[] = {{"tav-c2e", switches_of(option_table())},
                        {"tav-c2p", switches_of(panel_option_table())}};
  for (const auto& c : cases) {
    const std::string man = doc("man/man1/" + c.program + ".1");
    const std::string zsh = doc("zsh/site-functions/_" + c.program);
    const std::string fish = doc("fish/vendor_completions.d/" + c.program + ".fish");
    EXPECT_THAT(zsh, ::testing::StartsWith("#compdef " + c.program + "\n"));
    // Bash offers each switch when its beginning is typed.
    const std::string function = "_" + replace_all(c.program, "-", "_");
    // One bash run covers all switches. Each pass sets the words typed and the index of the one
    // being completed, calls the function and echoes one line, so line i belongs to switch i. For
    // tav-c2e the function is _tav_c2e.
    const auto offered = testing::lines_of(
        in_bash(c.program, "for w in " + join(c.switches, " ") + "; do COMP_WORDS=(" + c.program +
                               " \"$w\"); COMP_CWORD=1; " + function +
                               "; echo \" ${COMPREPLY[*]} \"; done"));
    // Stops the test on a mismatch, because the loop below indexes offered by switch.
    ASSERT_EQ(offered.size(), c.switches.size());
    for (std::size_t i = 0; i < c.switches.size(); ++i) {
      const std::string& name = c.switches[i];
      SCOPED_TRACE(c.program + " " + name);
      // The spaces, also printed around the list by echo, make this a whole-word match, so a
      // switch is not found inside a longer one.
      EXPECT_THAT(offered[i], HasSubstr(" " + name + " "));
      // Manual pages write a literal hyphen as "\-", so --manga-style is looked for as
      // "\fB\-\-manga\-style\fR".
      EXPECT_THAT(man, HasSubstr("\\fB" + replace_all(name, "-", "\\-") + "\\fR"));
      // In a zsh argument spec the parenthesised list of excluded switches stands directly before
      // the name.
      EXPECT_THAT(zsh, HasSubstr(")" + name));
      // fish takes names without dashes: --manga-style becomes " -l manga-style" and -p becomes "
      // -s p".
      const bool is_long = name.starts_with("--");
      EXPECT_THAT(fish, HasSubstr(is_long ? " -l " + name.substr(2) : " -s " + name.substr(1)));
    }
  }
}

// Each script plays one press of Tab and compares the complete reply, so an extra, missing or
// reordered candidate fails.
TEST(Docs, BashCompletesSwitchesAndTheirValues) {
  EXPECT_EQ(in_bash("tav-c2e",
                    "COMP_WORDS=(tav-c2e --manga); COMP_CWORD=1; _tav_c2e\n"
                    "echo \"${COMPREPLY[*]}\""),
            "--manga-style\n");
  // The profile keys and output formats the parser takes.
  std::vector<std::string> kindles;
  // The expected keys keep the order of builtin_profile_keys, which the completion must follow
  // too.
  for (const auto& key : builtin_profile_keys()) {
    if (key.starts_with("KP")) kindles.push_back(key);
  }
  EXPECT_EQ(in_bash("tav-c2e",
                    "COMP_WORDS=(tav-c2e -p KP); COMP_CWORD=2; _tav_c2e\n"
                    "echo \"${COMPREPLY[*]}\""),
            join(kindles, " ") + "\n");
  // MOBI is itself a full value, yet the longer formats that begin with it are still offered.
  EXPECT_EQ(in_bash("tav-c2e",
                    "COMP_WORDS=(tav-c2e --format MOBI); COMP_CWORD=2; _tav_c2e\n"
                    "echo \"${COMPREPLY[*]}\""),
            "MOBI MOBI-PASSTHROUGH MOBI+EPUB\n");
  // A number is not completed; an input is a file.
  EXPECT_EQ(in_bash("tav-c2e",
                    "COMP_WORDS=(tav-c2e --gamma ''); COMP_CWORD=2; _tav_c2e\n"
                    "echo \"${#COMPREPLY[@]}\""),
            "0\n");
  // Changing to the root makes the reply predictable, provided usr is the only entry there
  // starting with "us".
  EXPECT_EQ(in_bash("tav-c2e",
                    "cd /; COMP_WORDS=(tav-c2e -m us); COMP_CWORD=2; _tav_c2e\n"
                    "echo \"${COMPREPLY[*]}\""),
            "usr\n");
}

}  // namespace
}  // namespace pagelark::cli
