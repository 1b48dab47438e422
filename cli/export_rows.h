// The row formats of zt export (csv, jsonl): see export_rows.cpp.
#ifndef ZT_EXPORT_ROWS_H
#define ZT_EXPORT_ROWS_H

#include <string>
#include <vector>

#include "common.h"
#include "output_file.h"

namespace zt {

struct RowOptions {
  const LogOptions& log;  // --from, --to
  const std::vector<std::string>& contexts;
  const std::vector<std::string>& types;
};

enum class RowFormat { kCsv, kJsonLines };

// The events of the logs that the options choose, a row each, into out.
void rowsExport(const RowOptions& options, const Logs& logs, OutputFile& out, RowFormat format);

}  // namespace zt

#endif
