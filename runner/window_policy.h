#pragma once
// Fixed values of the runner's window and the choice of its title bar.
#include <string_view>

namespace orv::runner {

inline constexpr const char* kApplicationId = "com.tarvikor.orvanes.desktop";
inline constexpr const char* kWindowTitle = "Orvane Storage";
inline constexpr int kMinWidth = 1100;
inline constexpr int kMinHeight = 820;
inline constexpr int kDefaultWidth = 1100;
inline constexpr int kDefaultHeight = 820;
inline constexpr std::string_view kHeaderBarWmName = "GNOME Shell";

// The window manager decorates the window itself only on X11 under a window manager other than
// GNOME Shell; everywhere else the window gets a header bar.
inline bool useHeaderBar(bool isX11, std::string_view wmName) {
  return !isX11 || wmName == kHeaderBarWmName;
}

}  // namespace orv::runner
