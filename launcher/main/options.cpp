/*
 * Turns the argument list into options, or into a ParseExit with the text and exit code to stop
 * with. The table kOptions drives both the usage listing and the parser: find looks a name up, and
 * its Kind decides how a value is read and which assign overload stores it. A new option therefore
 * needs a table row and a branch in the matching assign, since a name without a branch is dropped
 * silently.
 */
#include "launcher/main/options.h"

#include <array>

#include "common/text.h"

namespace sk::launcher {
namespace {

// Text needs a value, after '=' or as the next argument. Switch takes one only after '='.
enum class Kind { Text, Switch };

struct Declared {
  const char* name;
  Kind kind;
  const char* help;
};

// In declaration order, as the usage listing shows them.
constexpr std::array<Declared, 8> kOptions{{
    {"action", Kind::Text, "install, update, repair, rollback, check or launch (blank opens launcher)"},
    {"install-dir", Kind::Text, "per-user installation directory"},
    {"channel", Kind::Text, "stable or beta; defaults to saved selection"},
    {"resume-update", Kind::Switch, "open launcher, update and launch"},
    {"json", Kind::Switch, "machine-readable result"},
    {"allow-loopback-test", Kind::Switch, "enable explicitly supplied loopback fixture server and public key"},
    {"server", Kind::Text, "loopback test server only"},
    {"public-key", Kind::Text, "loopback test public key only"},
}};

const Declared* find(std::string_view name) {
  for (const auto& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Stores the value as given: an unknown channel or action is not rejected here.
void assign(options& o, std::string_view name, std::string value) {
  if (name == "action") o.action = std::move(value);
  else if (name == "install-dir") o.root = std::move(value);
  else if (name == "channel") o.channel = std::move(value);
  else if (name == "server") o.server = std::move(value);
  else if (name == "public-key") o.key = std::move(value);
}

void assign(options& o, std::string_view name, bool value) {
  if (name == "resume-update") o.startUpdate = value;
  else if (name == "json") o.json = value;
  else if (name == "allow-loopback-test") o.loopback = value;
}

// Other spellings, such as "tRUE" or the empty value of "-json=", give nullopt and become a syntax
// error.
std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string usage(const std::string& defaultRoot, const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& o : kOptions) {
    out += "  -";
    out += o.name;
    if (o.kind == Kind::Text) out += " text";
    out += "\n    \t";
    out += o.help;
    if (std::string_view(o.name) == "install-dir" && !defaultRoot.empty()) {
      out += " (default " + quote(defaultRoot) + ")";
    }
    out += "\n";
  }
  return out;
}

std::variant<options, ParseExit> parseOptions(const std::vector<std::string>& args,
                                              const std::string& defaultRoot,
                                              const std::string& program) {
  options o;
  // Set first so that -install-dir can replace it. When an option is repeated, the last one wins.
  o.root = defaultRoot;
  auto syntaxError = [&](const std::string& complaint) {
    return ParseExit{2, complaint + "\n" + usage(defaultRoot, program)};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" ends parsing too. Whatever follows is ignored without an error.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends parsing
    if (arg == "--") break;
    // One or two dashes are equal: "-channel=beta" and "--channel=beta" both leave "channel=beta".
    // A third dash is refused below.
    std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return syntaxError("bad option syntax: " + std::string(arg));
    }
    std::string_view name = body;
    std::optional<std::string> value;
    // Splits at the first '=', so the value itself may contain more of them.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    const Declared* declared = find(name);
    if (declared == nullptr) {
      // Help is not in the table, so it is recognised only after the lookup fails.
      if (name == "h" || name == "help") return ParseExit{0, usage(defaultRoot, program)};
      return syntaxError("option provided but not defined: -" + std::string(name));
    }
    if (declared->kind == Kind::Switch) {
      bool on = true;
      // "-json=false" turns the switch off, but in "-json false" the switch is on and "false" ends
      // parsing as the first non-option.
      if (value) {
        auto parsed = parseBool(*value);
        if (!parsed) {
          return syntaxError("invalid boolean value " + quote(*value) + " for -" +
                             std::string(name));
        }
        on = *parsed;
      }
      assign(o, name, on);
      continue;
    }
    // An empty value as in "-action=" counts as given. Otherwise the next argument is consumed
    // even if it starts with a dash: "-channel -json" sets the channel to "-json".
    if (!value) {
      if (i + 1 >= args.size()) return syntaxError("option needs an argument: -" + std::string(name));
      value = args[++i];
    }
    assign(o, name, std::move(*value));
  }
  return o;
}

}  // namespace sk::launcher
