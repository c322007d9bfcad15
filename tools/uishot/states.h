#pragma once
// The views the window is shown in by uishot and measured by the benchmarks: real models,
// so that every text comes from the view code.
#include <string>
#include <vector>

#include "launcher/view/view.h"

namespace sk::uishot {

struct windowState {
  std::string name;
  launcher::model m;
  double phase = 0;  // animation phase of an indeterminate bar
  int hot = 0;       // the control under the mouse pointer, 0 for none
  int focused = 0;   // the control drawn with the keyboard focus, 0 for none
};

std::vector<windowState> windowStates();

}  // namespace sk::uishot
