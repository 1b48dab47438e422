// What a page file says when a write fails past the file size limit: the
// store's message, the system call with the pages it wrote and the system's
// reason (with "|2|0" after it when errorOf caught it).
#ifndef DAZAZI_TESTS_STORAGE_PAGEFILE_ERRORS_H
#define DAZAZI_TESTS_STORAGE_PAGEFILE_ERRORS_H

#include <gtest/gtest.h>

#include <regex>
#include <string>

inline void expectWriteFailure(const std::string& error) {
  static const std::regex expected(
      "Pagefile : fwrite\\(\\) failed with 1: pwrite\\(\\) of (page [0-9]+|pages [0-9]+ to [0-9]+): "
      "File too large(\\|2\\|0)?");
  EXPECT_TRUE(std::regex_match(error, expected)) << error;
}

#endif
