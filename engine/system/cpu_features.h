// The vector instruction sets this processor and its operating system let code use,
// read once per process. SSE2 is the floor: every tree is built for it. Wider sets are
// used only through functions compiled for them alone, called after a check here.
#pragma once

// Ordered: each level includes the ones below it.
enum class SimdLevel { None, Sse2, Avx2 };

struct CpuFeatures {
  bool sse2;         // compiled in: the build requires it
  bool avx2;         // the processor has AVX2 and the system saves the YMM registers
  bool fastStrings;  // enhanced string moves: one `rep movsb` copies long runs fastest
};

// Asks the processor (CPUID, XGETBV) each call.
CpuFeatures ReadCpuFeatures();
// The calls below answer from one reading shared by all of them, made on first use.
// Whether code for `level` may run here (None and SSE2 always, in an SSE2 build).
bool CanRunSimd(SimdLevel level);
// The widest level that may run here.
SimdLevel WidestSimdLevel();
// Whether plain byte copies should go through the processor's string move.
bool HasFastStringCopy();
