// Identifiers of the program's own resources, shared by the resource script and the code.
#pragma once

// The fonts the window carries, as RCDATA, in the order they are registered.
#define SK_FONT_MICHROMA 101
#define SK_FONT_PLEX_SANS 102
#define SK_FONT_PLEX_MONO 103
