// The exporter's manual page beyond its options: what it does, both configuration files
// with every key and its default, the files it uses, signals, exit statuses, the
// environment, examples.
#pragma once

#include "cli/man_page.h"

namespace vigilon::app {

cli::Manual ExporterManual();

}  // namespace vigilon::app
