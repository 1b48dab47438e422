// What the table packs built on ZTAnalyses share: a header row with the
// kinds of its columns, and cells keyed "row,col" (times in seconds with
// nine decimals, empty where not known).
#ifndef DAZAZI_PACKS_PACK_CELLS_H
#define DAZAZI_PACKS_PACK_CELLS_H

#include <cmath>
#include <cstdio>
#include <string>

#include "dazazi/dazazi.h"

namespace packcells {

struct Column {
  const char* name;
  ZTAnalysisPack::CellKind kind;
};

inline int cell(ZTAnalysisPack* pack, int row, int column, const std::string& text) {
  char key[32];
  std::snprintf(key, sizeof key, "%d,%d", row, column);
  return pack->cellAdd(key, text.c_str());
}

inline std::string seconds(double value) {
  if (std::isnan(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", value);
  return text;
}

template <std::size_t N>
int header(ZTAnalysisPack* pack, const Column (&columns)[N]) {
  int ok = 1;
  for (std::size_t c = 0; c < N; ++c) {
    ok &= cell(pack, 0, static_cast<int>(c), columns[c].name);
    ok &= pack->columnKindSet(static_cast<int>(c), columns[c].kind);
  }
  return ok;
}

// A row of cells after the header, labelled with the context it is about.
template <std::size_t N>
int row(ZTAnalysisPack* pack, int r, const ZTContext& context, const std::string (&cells)[N]) {
  int ok = pack->rowContextSet(r, context);
  for (std::size_t c = 0; c < N; ++c) ok &= cell(pack, r, static_cast<int>(c), cells[c]);
  return ok;
}

// The analyses over the run's interval and contexts, those parts alone
// (ZTAnalyses::Part) that the pack tabulates.
inline ZTAnalyses::Options optionsOf(const ZTAnalysisPack* pack, unsigned parts) {
  ZTAnalyses::Options o;
  o.parts = parts;
  o.from = pack->currentTime();
  o.to = pack->intervalEnd();
  for (const ZTContext& c : pack->contexts())
    if (!!c) o.contexts.push_back(c);
  return o;
}

}  // namespace packcells

#endif
