#pragma once
// Hot pixel loops built twice on x86-64, for AVX2 and for the baseline instruction set; the
// loader picks the one the processor runs. Integer results are the same either way.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PAGELARK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PAGELARK_VECTOR_CLONES
#endif
