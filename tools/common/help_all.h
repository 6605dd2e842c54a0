// The --help-all flag of the command-line programs: the program's help followed by each
// subcommand's options, one block per subcommand headed "Options of PROGRAM SUBCOMMAND:".
// The man pages are made from this text (help2man reads it as indented option lists under
// headings), so a subcommand's options are documented where they are declared.
// Call AddHelpAll after adding the subcommands, so that they get no such flag of their own;
// header-only, CLI11 only.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace wyn::tools {

class HelpAllFormatter : public CLI::Formatter {
 public:
  explicit HelpAllFormatter(std::string program) : program_(std::move(program)) {}

  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
    if (mode != CLI::AppFormatMode::All) {
      return CLI::Formatter::make_subcommands(app, mode);
    }
    // The short list first, as --help gives it, then the blocks.
    std::ostringstream out;
    out << CLI::Formatter::make_subcommands(app, CLI::AppFormatMode::Normal);
    for (const CLI::App* sub : app->get_subcommands({})) {
      out << "\nOptions of " << program_ << ' ' << sub->get_name() << ":\n";
      const CLI::Option* help = sub->get_help_ptr();
      const CLI::Option* helpAll = sub->get_help_all_ptr();
      bool any = false;
      for (const CLI::Option* option :
           sub->get_options([&](const CLI::Option* o) { return o != help && o != helpAll; })) {
        if (!option->get_group().empty()) {
          out << make_option(option, !option->nonpositional());
          any = true;
        }
      }
      if (!any) {
        out << "  (no options of its own)\n";
      }
    }
    return out.str();
  }

 private:
  std::string program_;
};

// Gives `app` a --help-all flag; PROGRAM is the name the blocks' headings use.
inline void AddHelpAll(CLI::App& app, const std::string& program) {
  app.formatter(std::make_shared<HelpAllFormatter>(program));
  app.set_help_all_flag("--help-all", "Print this help and every subcommand's options");
}

}  // namespace wyn::tools
