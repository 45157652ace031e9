// Keys written in a configuration file whose reader does not use them: the collector's
// keys are read from the file at the fixed path only, the server's and the scrape
// settings' from the file that --config names. With --config naming the fixed file, both
// readers read it and no key is out of place. Keys neither reader knows are not looked at.
#pragma once

#include <string>
#include <vector>

namespace vigilon::config {

// One warning per key out of place, naming the key, its line, the file it is in and the
// file where it belongs. Files that cannot be read or parsed give none: their readers
// report them.
std::vector<std::string> MisplacedKeyWarnings(const std::string& fixed_path,
                                              const std::string& config_path);

}  // namespace vigilon::config
