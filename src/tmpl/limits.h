// The bounds on what one rendering may cost, and the work counter that enforces them.
// A Budget belongs to one rendering and is not synchronised.
#ifndef TMPL_LIMITS_H_
#define TMPL_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace tmpl {

// Largest rendered output, and largest text any function may produce.
inline constexpr size_t kMaxOutput = size_t{1} << 20;
// Iterations of all range loops of one rendering together.
inline constexpr int64_t kMaxRangeIterations = 1000000;
// Nesting of control structures and parentheses in the source, and of template calls.
inline constexpr int kMaxDepth = 100;
// Nesting of the executor's own recursion (control structures, parenthesised pipelines),
// counted across template calls, so no rendering can exhaust a thread's stack.
inline constexpr int kMaxExecNesting = 1000;
// Work units of one rendering: one per evaluated node, plus bytes handled by functions.
inline constexpr int64_t kMaxWork = 10000000;

struct Budget {
  int64_t work = 0;
  int64_t iterations = 0;

  // Adds `units` of work; false once the rendering has used up its allowance.
  bool Charge(int64_t units) {
    work += units;
    return work <= kMaxWork;
  }
  // Charges for copying `bytes` bytes of text.
  bool ChargeBytes(size_t bytes) { return Charge(static_cast<int64_t>(bytes / 8)); }
  // Charges for examining `bytes` bytes one character at a time (escaping, quoting).
  bool ChargeScan(size_t bytes) { return Charge(static_cast<int64_t>(bytes / 2)); }
  // What one read of the secure random source costs, a system call.
  static constexpr int64_t kRandomRead = 32;
};

}  // namespace tmpl

#endif  // TMPL_LIMITS_H_
