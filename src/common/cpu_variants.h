// Hot loops that the loader may run as an AVX2 (or FMA) variant where the
// CPU has it (x86-64 Linux). Not under ThreadSanitizer: GCC instruments the variant
// resolver, which the loader runs before the sanitizer's runtime is set up,
// and every process that loads the library crashes.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define DRAVELON_CPU_VARIANTS
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)  // Clang's way of saying it
#undef DRAVELON_CPU_VARIANTS
#endif
#endif

#ifdef DRAVELON_CPU_VARIANTS
#define DRAVELON_WITH_CPU_VARIANTS __attribute__((target_clones("avx2", "default")))
// std::fma as one instruction rather than a call into libm.
#define DRAVELON_WITH_FMA_VARIANT __attribute__((target_clones("fma", "default")))
#else
#define DRAVELON_WITH_CPU_VARIANTS
#define DRAVELON_WITH_FMA_VARIANT
#endif
