// Helpers for the lookup tests: a Scanner with no throttle and its own ignore list.
#pragma once

#include <memory>

#include "scanner/scanner.h"

namespace scanner::fixture {

// A Scanner with no pause and an ignore list of its own.
struct TestScanner {
  std::unique_ptr<Scanner> s;
  IgnoreList ignore{kIgnoreListCapacity};
  TestScanner() {
    s = New("", "tester", nullptr, nullptr, core::Duration(0), "host", "id", nullptr, nullptr, "0");
    s->ignoreList = &ignore;
  }
  Scanner& operator*() { return *s; }
  Scanner* operator->() { return s.get(); }
};

}  // namespace scanner::fixture
