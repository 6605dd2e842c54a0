// Splitting a command line the way Windows programs receive it (CommandLineToArgvW), so a
// command line built for Windows reaches a POSIX program as the same argument vector.
//
// The program name follows its own rule: a leading quote runs to the next quote, anything else
// runs to the next blank; backslashes mean nothing there. Every later argument follows the
// general rules:
//  - blanks (space, tab) outside quotes separate arguments;
//  - 2n backslashes before a quote give n backslashes and the quote opens or closes quoting;
//    2n+1 backslashes before a quote give n backslashes and a literal quote;
//    backslashes not before a quote are literal;
//  - inside quotes, a doubled quote gives a literal quote and ends the quoting, and three quotes
//    in a row give one literal quote;
//  - "" alone is an empty argument.
// Leading blanks are skipped (a program name never starts with one); an empty or blank line
// gives no arguments.
#include "wyn/platform.h"

namespace wyn::platform {

namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
  std::vector<std::u16string> args;
  const std::size_t n = commandLine.size();
  std::size_t i = 0;
  while (i < n && IsBlank(commandLine[i])) {
    ++i;
  }
  if (i == n) {
    return args;
  }

  std::u16string program;
  if (commandLine[i] == u'"') {
    ++i;
    while (i < n && commandLine[i] != u'"') {
      program.push_back(commandLine[i++]);
    }
    if (i < n) {
      ++i;  // the closing quote; the next argument may follow without a blank
    }
  } else {
    while (i < n && !IsBlank(commandLine[i])) {
      program.push_back(commandLine[i++]);
    }
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < n && IsBlank(commandLine[i])) {
      ++i;
    }
    if (i == n) {
      break;
    }
    std::u16string arg;
    std::size_t backslashes = 0;
    int quotes = 0;  // 1 while inside quotes
    while (i < n) {
      const char16_t c = commandLine[i];
      if (IsBlank(c) && quotes == 0) {
        break;
      }
      if (c == u'\\') {
        arg.push_back(c);
        ++backslashes;
        ++i;
        continue;
      }
      if (c == u'"') {
        if (backslashes % 2 == 0) {
          arg.resize(arg.size() - backslashes / 2);
          ++quotes;
        } else {
          arg.resize(arg.size() - backslashes / 2 - 1);
          arg.push_back(u'"');
        }
        backslashes = 0;
        ++i;
        while (i < n && commandLine[i] == u'"') {
          if (++quotes == 3) {
            arg.push_back(u'"');
            quotes = 0;
          }
          ++i;
        }
        if (quotes == 2) {
          quotes = 0;
        }
        continue;
      }
      arg.push_back(c);
      backslashes = 0;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace wyn::platform
