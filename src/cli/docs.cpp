#include "cli/docs.hpp"

#include <string_view>

#include "core/text.hpp"
#include "core/version.hpp"
#include "options/parser.hpp"

namespace pagelark::cli {

namespace {

// What the option table does not say about a program.
struct About {
  std::string summary;      // the NAME line
  std::string description;  // paragraphs separated by blank lines
  std::string exit_status;  // one paragraph per status, separated by blank lines
  std::string see_also;
  std::string inputs_completion;  // zsh action for the inputs
};

const About C2E = {
    "convert comics and manga into books for e-readers",
    "tav-c2e converts folders of page images, comic archives (CBZ, CBR, CB7, CBT), PDFs and "
    "EPUBs into books tuned to one e-reader: Kindle MOBI/AZW3 and EPUB, Kobo KEPUB, CBZ, PDF and "
    "EPUB for Send to Kindle. Each book is written beside its source unless --output names "
    "another place, and appears only once it is complete.\n\n"
    "MOBI books need Amazon's kindlegen on the search path.",
    "0 when every book was made, or after the help.\n\n"
    "1 when a book could not be made.\n\n"
    "2 for a malformed command line.",
    "tav-c2p(1)",
    "_files",
};

const About C2P = {
    "cut webtoon strips into pages the size of a screen",
    "tav-c2p cuts the long images of each folder it is given into pages as large as the target "
    "screen, at the gaps between panels. The pages go into a new folder beside the source (its "
    "name followed by -panels), or replace the images in place with --in-place.",
    "0 when every folder was cut, or after -h.\n\n"
    "1 when there is nothing to do (the help is shown) or a folder could not be cut.\n\n"
    "2 for a malformed command line.",
    "tav-c2e(1)",
    "_files -/",
};

// ---- manual pages (roff) ----

// Text as roff prints it: backslashes escaped, no line taken for a request.
std::string roff_text(std::string_view text) {
  std::string out = replace_all(std::string(text), "\\", "\\e");
  out = replace_all(out, "\n.", "\n\\&.");
  out = replace_all(out, "\n'", "\n\\&'");
  if (out.starts_with(".") || out.starts_with("'")) out = "\\&" + out;
  return out;
}

// A switch in bold, with minus signs a reader can type.
std::string roff_switch(const std::string& name) {
  return "\\fB" + replace_all(name, "-", "\\-") + "\\fR";
}

template <typename Def>
std::string roff_head(const Def& def) {
  if (def.switches.empty()) return "\\fI" + def.name + "\\fR ...";
  std::vector<std::string> forms;
  for (const auto& name : def.switches) {
    forms.push_back(roff_switch(name) +
                    (def.takes_value() ? " \\fI" + def.value_name() + "\\fR" : ""));
  }
  return join(forms, ", ");
}

std::string roff_paragraphs(const std::string& text) {
  return replace_all(roff_text(text), "\n\n", "\n.PP\n") + "\n";
}

template <typename Record>
std::string man_page(const BasicOptionParser<Record>& parser, const About& about) {
  const std::string& program = parser.program();
  std::string usage = parser.usage_line();
  usage = usage.substr(usage.find(program) + program.size());
  std::string out;
  out += ".TH " + replace_all(ascii_upper(program), "-", "\\-") + " 1 \"\" \"Pagelark " +
         std::string(VERSION) + "\" \"User Commands\"\n";
  // Switch names must stay whole to be typed as read.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + replace_all(program, "-", "\\-") + " \\- " + about.summary + "\n";
  out += ".SH SYNOPSIS\n" + roff_switch(program) + roff_text(usage) + "\n";
  out += ".SH DESCRIPTION\n" + roff_paragraphs(about.description);
  out += ".SH OPTIONS\n";
  bool first = true;
  OptionGroup group{};
  for (const auto& def : parser.table()) {
    if (first || def.group != group) {
      out += ".SS " + std::string(group_title(def.group)) + "\n";
      group = def.group;
      first = false;
    }
    out += ".TP\n" + roff_head(def) + "\n" + roff_text(def.help) + "\n";
  }
  out += ".SH \"EXIT STATUS\"\n" + roff_paragraphs(about.exit_status);
  out += ".SH \"SEE ALSO\"\n" + roff_text(about.see_also) + "\n";
  return out;
}

// ---- shell completions ----

std::string single_quoted(const std::string& text) {
  return "'" + replace_all(text, "'", "'\\''") + "'";
}

std::string header(const std::string& comment_start, const std::string& program) {
  return comment_start + " Completion for " + program +
         ", generated from its option table; do not edit.\n";
}

template <typename Record>
std::string bash_completion(const BasicOptionParser<Record>& parser) {
  const std::string& program = parser.program();
  const std::string function = "_" + replace_all(program, "-", "_");
  std::vector<std::string> every_switch;
  std::string value_cases;
  for (const auto& def : parser.table()) {
    every_switch.insert(every_switch.end(), def.switches.begin(), def.switches.end());
    if (!def.takes_value() || def.switches.empty()) continue;
    value_cases += "    " + join(def.switches, "|") + ")\n      ";
    if (!def.choices.empty()) {
      value_cases +=
          "COMPREPLY=($(compgen -W " + single_quoted(join(def.choices, " ")) + " -- \"$cur\"))\n";
    } else if (def.kind() == ValueKind::Path) {
      value_cases += "COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    } else {
      value_cases += "COMPREPLY=()\n";
    }
    value_cases += "      return ;;\n";
  }
  std::string out = header("#", program);
  out += function + "() {\n";
  out += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  out += "  local prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  out += "  case \"$prev\" in\n" + value_cases + "  esac\n";
  out += "  if [[ \"$cur\" == -* ]]; then\n";
  out +=
      "    COMPREPLY=($(compgen -W " + single_quoted(join(every_switch, " ")) + " -- \"$cur\"))\n";
  out += "  else\n";
  out += "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  out += "  fi\n";
  out += "}\n";
  out += "complete -o filenames -F " + function + " " + program + "\n";
  return out;
}

// Text inside a zsh option description: brackets and colons would end it early.
std::string zsh_description(const std::string& help) {
  std::string out;
  for (const char c : help) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

template <typename Record>
std::string zsh_completion(const BasicOptionParser<Record>& parser, const About& about) {
  const std::string& program = parser.program();
  std::string out = "#compdef " + program + "\n" + header("#", program);
  out += "_arguments -s -S \\\n";
  for (const auto& def : parser.table()) {
    if (def.switches.empty()) {
      out += "  " + single_quoted("*:" + def.name + ":" + about.inputs_completion) + " \\\n";
      continue;
    }
    const std::string exclusive = "(" + join(def.switches, " ") + ")";
    std::string action;
    if (def.takes_value()) {
      action = ":" + ascii_lower(def.value_name()) + ":";
      if (!def.choices.empty()) {
        action += "(" + join(def.choices, " ") + ")";
      } else if (def.kind() == ValueKind::Path) {
        action += "_files";
      } else {
        action += " ";
      }
    }
    for (const auto& name : def.switches) {
      // A long switch takes its value after "=" or as the next word, a short one attached or
      // as the next word.
      const std::string form =
          def.takes_value() ? name + (name.starts_with("--") ? "=" : "+") : name;
      out += "  " +
             single_quoted(exclusive + form + "[" + zsh_description(def.help) + "]" + action) +
             " \\\n";
    }
  }
  out += "  && return 0\n";
  return out;
}

template <typename Record>
std::string fish_completion(const BasicOptionParser<Record>& parser) {
  const std::string& program = parser.program();
  std::string out = header("#", program);
  for (const auto& def : parser.table()) {
    if (def.switches.empty()) continue;  // the inputs: fish offers files by itself
    std::string line = "complete -c " + program;
    for (const auto& name : def.switches) {
      line += name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1);
    }
    if (!def.choices.empty()) {
      line += " -x -a " + single_quoted(join(def.choices, " "));
    } else if (def.kind() == ValueKind::Path) {
      line += " -r -F";
    } else if (def.takes_value()) {
      line += " -x";
    }
    out += line + " -d " + single_quoted(def.help) + "\n";
  }
  return out;
}

template <typename Record>
void add_program(std::vector<DocFile>& files, const BasicOptionParser<Record>& parser,
                 const About& about) {
  const std::string& program = parser.program();
  files.push_back({"man/man1/" + program + ".1", man_page(parser, about)});
  files.push_back({"bash-completion/completions/" + program, bash_completion(parser)});
  files.push_back({"zsh/site-functions/_" + program, zsh_completion(parser, about)});
  files.push_back({"fish/vendor_completions.d/" + program + ".fish", fish_completion(parser)});
}

}  // namespace

std::vector<DocFile> doc_files() {
  std::vector<DocFile> files;
  add_program(files, makeParser(), C2E);
  add_program(files, make_panel_parser(), C2P);
  return files;
}

}  // namespace pagelark::cli
