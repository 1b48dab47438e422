// The one reader of the simulator's account of a log (ztsim --account):
// its contexts, priority changes, events, error count and interval, each
// line kept too, and the first line it could not read.
#ifndef DAZAZI_TESTS_ZTSIM_ACCOUNT_H
#define DAZAZI_TESTS_ZTSIM_ACCOUNT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

struct AccountContext {
  std::string name;
  uint32_t tid = 0;
  int priority = 0;
  uint32_t cpuId = 0;
};

struct AccountEvent {
  uint64_t number = 0;
  std::size_t contextsBefore = 0;  // context lines above it in the account
  int type = 0;
  std::string context;
  int state = 0;
  double time = 0;
  std::vector<std::string> params;
};

struct Account {
  std::vector<std::string> lines;
  std::vector<AccountContext> contexts;
  std::vector<AccountEvent> events;
  std::vector<std::pair<std::string, int>> priorities;
  long long errors = -1;
  double first = -1, last = -1;
  std::string bad;  // the first line that could not be read, if any
};

inline Account parseAccount(const std::string& text) {
  Account a;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    a.lines.push_back(line);
    std::istringstream w(line);
    std::string kind;
    w >> kind;
    bool ok = true;
    if (kind == "context") {
      AccountContext c;
      std::string tid;
      ok = static_cast<bool>(w >> c.name >> tid >> c.priority >> c.cpuId);
      c.tid = static_cast<uint32_t>(std::strtoul(tid.c_str(), nullptr, 16));
      ok = ok && tid.size() == 10 && tid.compare(0, 2, "0x") == 0;
      a.contexts.push_back(c);
    } else if (kind == "priority") {
      std::pair<std::string, int> p;
      ok = static_cast<bool>(w >> p.first >> p.second);
      a.priorities.push_back(p);
    } else if (kind == "event") {
      AccountEvent e;
      std::string time;
      size_t n = 0;
      ok = static_cast<bool>(w >> e.number >> e.type >> e.context >> e.state >> time >> n);
      e.time = std::strtod(time.c_str(), nullptr);
      std::string p;
      while (w >> p) e.params.push_back(p);
      ok = ok && e.params.size() == n;
      e.contextsBefore = a.contexts.size();
      a.events.push_back(e);
    } else if (kind == "errors") {
      ok = static_cast<bool>(w >> a.errors);
    } else if (kind == "interval") {
      ok = static_cast<bool>(w >> a.first >> a.last);
    } else {
      ok = false;
    }
    if (!ok && a.bad.empty()) a.bad = line;
  }
  return a;
}

}  // namespace testutil

#endif
