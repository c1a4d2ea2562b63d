// SPDX-License-Identifier: MIT
// A broken invariant in a fuzz target: say which, then abort so that libFuzzer keeps the input.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace fuzzref {

[[noreturn]] inline void Fail(const char* ATarget, const char* AWhat) {
  std::fprintf(stderr, "%s: %s\n", ATarget, AWhat);
  std::abort();
}

}  // namespace fuzzref
