// The analysis tables of the SQL module (instances, irqs, wakeups, waits,
// holds, inversions, values): the rows of ZTAnalyses (dazazi/zt_analyses.h,
// docs/analyses.md) as cells. A query runs the analyses once over its log
// and keeps the rows of its own table only, of the contexts asked for.
#ifndef DAZAZI_SQLITE_SQL_ANALYSES_H
#define DAZAZI_SQLITE_SQL_ANALYSES_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class ZTEventBase;

namespace sqlmodule {

struct Cell {
  enum Kind { kNull, kInt, kReal, kText } kind = kNull;
  int64_t i = 0;
  double r = 0;
  std::string t;
};
using Row = std::vector<Cell>;

enum class Analysis { kInstances, kIrqs, kWakeups, kWaits, kHolds, kInversions, kValues };

// The rows of one table for the event base (after the log column, which the
// caller adds). contexts, when not null, keeps only the rows whose second
// column (the task, level or context) is one of these unique ids.
void analysisRows(const ZTEventBase& eb, Analysis which, const std::set<long long>* contexts,
                  std::vector<Row>* out);

}  // namespace sqlmodule

#endif
