#pragma once
// What the shell offers the program's start and end: the run events it reports, and the
// requests the setup hook makes of window `main`. The shell implements the port; tests fake it.
#include <cstdint>
#include <optional>
#include <span>

namespace rec {

enum class RunEvent { ExitRequested, Exit };

struct MonitorInfo {
    double height_px = 0;  // physical pixels
    double scale = 1;
};

class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    // 32 × 32 RGBA pixels, row by row. False when the icon could not be set.
    virtual bool set_icon_rgba(std::span<const std::uint8_t> pixels, int width, int height) = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;
    virtual bool set_size(double width, double height) = 0;  // logical pixels
    virtual bool centre() = 0;
};

}  // namespace rec
