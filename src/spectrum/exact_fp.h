// Included by the spectrum sources, after their other includes: every
// product and sum there is rounded on its own, never fused into a
// multiply-add (which rounds once), whatever the target and the compiler's
// defaults. The spectrum's single-precision sums and the written values
// depend on each rounding.
#pragma once

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Builds a hot loop for the wider vector units of the machine it runs on,
// with the plain build as the fall-back. The results stay the same: the
// clones do the same roundings (no fused multiply-adds, see above).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUIB_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QUIB_VECTOR_CLONES
#endif
