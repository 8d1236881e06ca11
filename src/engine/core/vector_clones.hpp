#pragma once
// Hot pixel loops built twice on x86-64, for AVX2 and for the baseline instruction set; the
// loader picks the one the processor runs. Integer results are the same either way.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PAGELARK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PAGELARK_VECTOR_CLONES
#endif

// Hand-written AVX2 code: functions marked PAGELARK_AVX2 are built for AVX2 beside the rest and
// called only when avx2_available() says the processor runs them.
#if defined(__x86_64__) && defined(__GNUC__)
#define PAGELARK_HAS_AVX2_CODE 1
#define PAGELARK_AVX2 __attribute__((target("avx2")))

namespace pagelark {
inline bool avx2_available() {
  static const bool available = static_cast<bool>(__builtin_cpu_supports("avx2"));
  return available;
}
}  // namespace pagelark
#endif
