/*
 * Copies the arguments unconverted; the other two steps are empty.
 */
#include "launcher/main/entry.h"

namespace sk::launcher {

std::vector<std::string> processArguments(int argc, char** argv) {
  // With argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void restrictLibrarySearch() {}
void attachConsole() {}

}  // namespace sk::launcher
