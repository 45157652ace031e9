// Logging settings of the server configuration (the `log` mapping of the file).
#pragma once

#include <cstdint>
#include <string>

namespace vigilon::logger {

struct Config {
  std::string Level;        // threshold word: debug, info, warn
  std::string LogPath;      // path of the current log file
  std::string MaxSize;      // byte size text, parsed when logging is set up
  std::int64_t MaxAge = 0;  // age limit, nanoseconds
};

}  // namespace vigilon::logger
