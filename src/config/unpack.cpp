/*
 * Decodes a configuration file into whatever record the binding describes, treating a missing file
 * as a reason to keep the defaults.
 */
#include "config/unpack.h"

#include <sys/stat.h>

#include "logger/log.h"
#include "yaml/file.h"

namespace vigilon::config {

Status Unpack(const std::string& path, const yaml::Binding& record) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    LOG_ERRORF("{} file not found", path);
    LOG_DEBUG("Use default config");
    // Success with the record untouched; a file that exists but cannot be opened is an error
    // below.
    return std::nullopt;
  }
  Result<yaml::OpenFile> file = yaml::OpenFile::Open(path);
  if (!file) {
    LOG_ERROR("Failed to open config file: ", file.error());
    return file.error();
  }
  Result<std::string> text = file->ReadAll();
  if (!text) return Error::Wrap("yaml: input error", text.error());
  // Asks for an error when the file holds no document.
  return yaml::Decode(*text, record, yaml::NoDocument::kEof);
}

Status Unpack(const std::string& path, Settings& settings) { return Unpack(path, Bind(settings)); }

}  // namespace vigilon::config
