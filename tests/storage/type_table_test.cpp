/*
 * Checks a table over all 65536 values of a 16-bit type: operator[] reads the empty value until
 * at() has written that type, and copies share nothing that a later write could change.
 */
#include "dazazi/type_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace {

// These defaults differ from the 7 and 8 given to the table, so a slot filled from Span itself
// would be noticed.
struct Span {
  int first = -1, last = -2;
};

// Types at and around block edges, and the two ends of the range.
const uint16_t kTypes[] = {0, 1, 255, 256, 257, 4095, 4096, 32768, 65279, 65280, 65534, 65535};

TEST(TypeTable, ReadsTheEmptyValueUntilWrittenAndKeepsEachTypeApart) {
  TypeTable<Span> table(Span{7, 8});
  for (uint32_t t = 0; t < 65536; t += 97) EXPECT_EQ(table[static_cast<uint16_t>(t)].first, 7);
  std::map<uint16_t, int> model;
  int value = 100;
  for (uint16_t type : kTypes) {
    // Only first is written; last must still read 8, so at() has to start from the table's empty
    // value.
    table.at(type).first = value;
    model[type] = value++;
  }
  for (uint32_t t = 0; t < 65536; ++t) {
    const auto it = model.find(static_cast<uint16_t>(t));
    ASSERT_EQ(table[static_cast<uint16_t>(t)].first, it == model.end() ? 7 : it->second) << "type " << t;
    ASSERT_EQ(table[static_cast<uint16_t>(t)].last, 8) << "type " << t;
  }
  table.clear();
  EXPECT_EQ(table[255].first, 7);
}

TEST(TypeTable, CopiesAreIndependent) {
  TypeTable<uint8_t> a;
  a.at(3) = 1;
  a.at(60000) = 2;
  TypeTable<uint8_t> b(a);
  b.at(3) = 9;
  b.at(70) = 5;
  EXPECT_EQ(a[3], 1);
  EXPECT_EQ(a[70], 0);
  EXPECT_EQ(b[60000], 2);
  TypeTable<uint8_t> c;
  c.at(1000) = 4;
  c = a;
  // Assignment replaces the whole content: the 4 written at 1000 must not survive.
  EXPECT_EQ(c[1000], 0);
  EXPECT_EQ(c[60000], 2);
  TypeTable<uint8_t>& self = c;
  c = self;
  EXPECT_EQ(c[3], 1);
  TypeTable<uint8_t> moved(std::move(c));
  EXPECT_EQ(moved[60000], 2);
}

}  // namespace
