#pragma once
// What the entry point needs from the platform: a safe library search, the arguments as UTF-8,
// and on Windows a console to print to when started from one.
#include <string>
#include <vector>

namespace sk::launcher {

// The program's arguments after its name, as UTF-8.
std::vector<std::string> processArguments(int argc, char** argv);

// Windows: the program loads system libraries from System32 only, never from its own folder
// (often Downloads, where a planted DLL may wait) or the working directory. Called first of all.
// Elsewhere nothing to do.
void restrictLibrarySearch();

// Windows: a GUI program has no console; attach to the parent's console for printing unless
// the standard handles are already redirected to pipes or files. Elsewhere nothing to do.
void attachConsole();

}  // namespace sk::launcher
