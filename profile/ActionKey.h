// One action of the profile: a hotkey bound to a grab and an output. Plain data, free of
// the platform, so that the description of its stored fields (ActionFields.h) can be used
// by anything that only needs the data. HKeys.h holds the profile around it.
#pragma once

#include <cstdint>
#include <string>

enum TGrabMethod : uint8_t {
  gmFullScreen = 0,
  gmTopWindow = 1,
  gmTopWindowClient = 2,
  gmPredefinedRect = 3,
  gmArbitraryRect = 4,
  gmNone = 5,
};

enum TSaveTarget : uint8_t {
  stNone = 0,
  stFile = 1,
  stClipboard = 2,
};

class TActionKey {
 public:
  std::string Name;
  int32_t Modifiers = 0;
  int32_t VirtualKey = 0;
  uint8_t SaveTo = 0;  // TSaveTarget, any byte value held
  std::string TargetDir;
  bool QuerryFName = false;
  bool Quit = false;
  uint8_t GrabMethod = 0;  // TGrabMethod, any byte value held
  int32_t RecHeight = 0;
  int32_t RecWidth = 0;
  uint8_t PixelFormat = 0;
  bool Prevent15bit = false;
  bool Prevent16bit = false;
  bool Prevent32bit = false;
  std::string Extension;
  int32_t Quality = 0;
  std::string Sound;

  // Every field compared, stored or not (a round trip compares whole actions).
  bool operator==(const TActionKey&) const = default;
};
