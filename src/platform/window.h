// A native window that hosts a web view. Every operation may be called from
// any thread; the backend carries it out on its UI thread and reports a
// failure as a text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"

namespace wrenfold::platform {

// An RGBA image, 8 bits per channel, rows top to bottom.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_icon(const IconImage& icon) = 0;
  // The web view's current URL.
  virtual Result<std::string> current_url() = 0;
  // Title-bar colours as 0x00BBGGRR values where the platform draws them
  // itself; elsewhere nothing happens. Failures are ignored.
  virtual void set_title_bar_colors(std::uint32_t /*caption*/, std::uint32_t /*text*/) {}
};

}  // namespace wrenfold::platform
