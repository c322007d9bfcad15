#pragma once
// The fourteen controls of the launcher window: identifiers, kinds and creation order. Portable,
// so that the rules built on them are tested natively.
#include <array>

namespace sk::launcher {

// What a control shows; tells layout and paint how to treat it.
enum widgetKind : int {
  kindWordmark = 0,
  kindLabel = 1,
  kindChannel = 2,
  kindEyebrow = 3,
  kindHeadline = 4,
  kindDetail = 5,
  kindCode = 6,
  kindPrimary = 7,
  kindSecondary = 8,
  kindTool = 9,
  kindProgress = 10,
};

// Control identifiers, in creation (and tab) order.
enum widgetId : int {
  idWordmark = 201,
  idEyebrow = 202,
  idHeadline = 203,
  idDetail = 204,
  idCode = 205,
  idPrimary = 206,
  idSecondary = 207,
  idProgress = 208,
  idCheck = 209,
  idRepair = 210,
  idRollback = 211,
  idChannelLabel = 212,
  idStable = 213,
  idBeta = 214,
};

// Buttons are the channel choices, the primary and secondary commands and the tools.
constexpr bool isButton(int kind) {
  return kind == kindChannel || kind == kindPrimary || kind == kindSecondary || kind == kindTool;
}

struct controlSpec {
  int id;
  int kind;
};

// Creation order, which is also the keyboard tab order.
inline constexpr std::array<controlSpec, 14> controlTable{{
    {idWordmark, kindWordmark},
    {idEyebrow, kindEyebrow},
    {idHeadline, kindHeadline},
    {idDetail, kindDetail},
    {idCode, kindCode},
    {idPrimary, kindPrimary},
    {idSecondary, kindSecondary},
    {idProgress, kindProgress},
    {idCheck, kindTool},
    {idRepair, kindTool},
    {idRollback, kindTool},
    {idChannelLabel, kindLabel},
    {idStable, kindChannel},
    {idBeta, kindChannel},
}};

// The buttons that may take the keyboard focus when the focused one can no longer hold it,
// most wanted first.
inline constexpr std::array<int, 7> focusOrder{idPrimary, idSecondary, idCheck,  idRepair,
                                               idRollback, idStable,  idBeta};

}  // namespace sk::launcher
