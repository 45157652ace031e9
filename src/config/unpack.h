// Decoding the file that --config names into a record other than the server's, such
// as the scrape settings.
#pragma once

#include <string>

#include "common/error.h"
#include "config/settings.h"
#include "yaml/binding.h"

namespace vigilon::config {

// Decodes the first document of the file into the record. A missing file (or one whose
// status cannot be read) is logged ("<path> file not found", then "Use default config"
// at debug) and is no error. Otherwise the error of opening ("Failed to open config
// file: ..." is logged too), of reading, or of decoding; a file without a document
// gives "EOF".
Status Unpack(const std::string& path, const yaml::Binding& record);
Status Unpack(const std::string& path, Settings& settings);

}  // namespace vigilon::config
