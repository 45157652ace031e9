/*
 * Finds a width by trying its sources in turn; a COLUMNS that ColumnsValue rejects, such as "80x",
 * falls through to the terminal instead of being an error.
 */
#include "cli/output_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

namespace vigilon::cli {
namespace {

constexpr int kDefaultWidth = 80;

}  // namespace

std::optional<int> ColumnsValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Once past the int range, further digits are checked but no longer added, so value stays
    // below 21474836480 and cannot overflow before it is clamped.
    if (value <= std::numeric_limits<int>::max()) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

int OutputWidth() {
  if (const char* columns = std::getenv("COLUMNS")) {
    if (std::optional<int> width = ColumnsValue(columns)) return *width;
  }
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
    // A terminal whose size was never set can report 0 columns.
    return size.ws_col == 0 ? kDefaultWidth : size.ws_col;
  }
  return kDefaultWidth;
}

}  // namespace vigilon::cli
