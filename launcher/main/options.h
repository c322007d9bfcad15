#pragma once
// The command line: the options record, its parser and the usage listing.
#include <string>
#include <variant>
#include <vector>

namespace sk::launcher {

struct options {
  std::string action;   // -action: empty opens the window
  std::string root;     // -install-dir
  std::string channel;  // -channel, else the saved channel
  std::string server;   // -server (loopback tests only)
  std::string key;      // -public-key (loopback tests only)
  bool json = false;         // -json
  bool loopback = false;     // -allow-loopback-test
  bool startUpdate = false;  // -resume-update
};

// Parsing stopped the program: exit code 0 after -help, 2 after a syntax error, with the text
// to print on standard error.
struct ParseExit {
  int code;
  std::string text;
};

// Parses the arguments after the program name. `defaultRoot` is the default of -install-dir.
std::variant<options, ParseExit> parseOptions(const std::vector<std::string>& args,
                                              const std::string& defaultRoot,
                                              const std::string& program = "skerriwind");

// The usage listing: every option with its help text and default.
std::string usage(const std::string& defaultRoot, const std::string& program);

}  // namespace sk::launcher
