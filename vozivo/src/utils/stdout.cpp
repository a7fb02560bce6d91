#include "vozivo/src/utils/stdout.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace vozivo {

void write_stdout_line(std::string_view line) {
  static std::mutex writer;
  // The line is assembled first so it reaches the descriptor in one write where the system allows.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard guard(writer);
  const char* cursor = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, cursor, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    cursor += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace vozivo
