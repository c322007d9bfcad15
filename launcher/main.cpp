// The program's entry point: options, root and channel, then one action or the window.
#include "launcher/main/dispatch.h"
#include "launcher/main/entry.h"

int main(int argc, char** argv) {
  using namespace sk::launcher;
  // Must precede any code that could load a library on demand.
  restrictLibrarySearch();
  attachConsole();
  const std::string root = defaultRoot();
  auto parsed = parseOptions(processArguments(argc, argv), root);
  if (auto* stop = std::get_if<ParseExit>(&parsed)) {
    // Help text also goes to standard error, although its exit code is 0.
    std::fputs(stop->text.c_str(), stderr);
    return stop->code;
  }
  options o = std::get<options>(parsed);
  // Follows parsing because the saved channel is read from the root chosen there.
  if (o.channel.empty()) o.channel = readChannel(o.root);

  if (!o.action.empty()) {
    auto r = perform(sk::Context(), progressPrinter(o), o, retryPrinter(o));
    // fatal never returns, so r holds a result below.
    if (!r) fatal(r.error(), o);
    const std::string line = (o.json ? resultJson(*r) : r->Message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (auto ui = runUI(o); !ui) fatal(ui.error(), o);
  return 0;
}
