#pragma once
// Where the program keeps what outlives a run, by the XDG base directory rules: data (the day's
// transcripts, the telemetry archive) under $XDG_DATA_HOME/zantik, the station's settings under
// $XDG_CONFIG_HOME/zantik. A variable that is unset, empty or not an absolute path counts as unset
// (as the rules ask), and then ~/.local/share and ~/.config are used.

#include <filesystem>

namespace zantik {

// $XDG_DATA_HOME/zantik, or ~/.local/share/zantik.
std::filesystem::path DataFolder();

// $XDG_CONFIG_HOME/zantik, or ~/.config/zantik.
std::filesystem::path ConfigFolder();

}  // namespace zantik
