// Fixing the run's colouring decision for a test, and putting the previous one back.
#pragma once

#include "core/message.hpp"

namespace kestrov::testing_support {

class ColorSetting {
 public:
  explicit ColorSetting(bool on) : before_(color_enabled()) { set_color_enabled(on); }
  ~ColorSetting() { set_color_enabled(before_); }
  ColorSetting(const ColorSetting&) = delete;
  ColorSetting& operator=(const ColorSetting&) = delete;

 private:
  bool before_;
};

}  // namespace kestrov::testing_support
