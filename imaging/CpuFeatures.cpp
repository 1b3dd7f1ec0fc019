#include "CpuFeatures.h"

// GCC's C++ reads the C library's header; clang's does not take it (it uses C's _Bool).
#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define FK_CPU_FROM_LIBC 1
#endif

// What the C library found at start: no CPUID of our own, which traps in a virtual machine
// and would be paid at every start of the program. Elsewhere the compiler's own test.
bool CpuHasSsse3() {
#if defined(FK_CPU_FROM_LIBC)
  return CPU_FEATURE_ACTIVE(SSSE3);
#elif defined(__x86_64__) || defined(__i386__)
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
#else
  return false;
#endif
}

bool CpuHasAvx2() {
#if defined(FK_CPU_FROM_LIBC)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}
