// Command-line arguments of the accuracy benchmarks: "--name value" options and "--name" switches,
// each named once in a table with its help text. "--help" prints the table and ends the program;
// an unknown argument or an option without its value ends it with a message naming the program
// and the argument.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace wyn::bench {

struct Arg {
  const char* name;   // "--fingers"
  const char* value;  // what the value is ("N", "DIR"); nullptr for a switch
  const char* help;
  std::function<void(const std::string&)> apply;  // given the value ("" for a switch)
};

[[noreturn]] inline void Fail(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

inline void ParseArgs(const char* program, int argc, char** argv, const std::vector<Arg>& table) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::printf("usage: %s [options]\n", program);
      for (const Arg& a : table) {
        const std::string name = std::string(a.name) + (a.value ? std::string(" ") + a.value : "");
        std::printf("  %-28s %s\n", name.c_str(), a.help);
      }
      std::exit(0);
    }
    const Arg* found = nullptr;
    for (const Arg& a : table)
      if (arg == a.name)
        found = &a;
    if (found == nullptr)
      Fail(program, "unknown argument " + arg + " (--help lists them)");
    if (found->value == nullptr) {
      found->apply("");
      continue;
    }
    if (i + 1 >= argc)
      Fail(program, arg + " needs a value");
    found->apply(argv[++i]);
  }
}

}  // namespace wyn::bench
