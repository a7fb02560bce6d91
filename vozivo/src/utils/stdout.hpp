// Lines on the process's standard output (file descriptor 1), written by the engine itself rather
// than through the host interpreter's output object, so a redirection of that object does not see
// them. One lock serialises the writers: every line arrives whole.
#pragma once

#include <string_view>

namespace vozivo {

/// Writes `line` and a newline. A failing write (a closed pipe, a full disk) loses the line: a log
/// line has nowhere else to go.
void write_stdout_line(std::string_view line);

}  // namespace vozivo
