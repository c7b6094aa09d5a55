// Bulk work on printable ASCII for the printer and the scrollback: finding a run of it in the input,
// writing a run into a row's cells, reading a row of ASCII cells back into bytes, and finding where a
// row's empty end begins; and for rows of other text, reading a row's cells into four-byte values and
// finding the clusters among such values.
//
// Each comes in three versions: portable C++, SSE2 (every x86-64) and AVX2 (used when the processor
// reports it, decided at run time). Every version gives the same results as the portable one. Plain
// functions on bytes and 64-bit cells, with no state: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::ascii {

enum class Kernel { portable, sse2, avx2 };

struct Kernels {
  // The length of the run of printable ASCII (0x20-0x7E) at the start of p[0, n).
  size_t (*printableRun)(const uint8_t* p, size_t n);
  // dst[k] = p[k] | high for k < n: bytes as cells, `high` holding the bits above the code point (the
  // style id in the upper half). dst and p do not overlap.
  void (*widen)(const uint8_t* p, size_t n, uint64_t* dst, uint64_t high);
  // out[k] = the low byte of cells[k] for k < n (n >= 1); returns the OR of cells[k] ^ base over
  // k < n, so that a result below 0x80 says every cell is an ASCII value with base's other bits.
  uint64_t (*narrow)(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base);
  // n less the cells at the end of cells[0, n) that are zero (empty cells of the default style).
  size_t (*usedLength)(const uint64_t* cells, size_t n);
  // The low half of cells[k] for k < n to out, four bytes each in the machine's order, unaligned (the
  // cells of a row as the scrollback keeps them in four bytes); returns the OR of cells[k] ^ base over k < n, and counts in `beyond` the cells whose
  // bits 0-24 (code point, width and kind) hold 0x80 or more. out does not overlap cells.
  uint64_t (*words)(const uint64_t* cells, size_t n, uint8_t* out, uint64_t base, size_t& beyond);
  // Bit k set, for k < n <= 64, where the k-th four-byte value at words (as `words` writes them) holds
  // kind 1 (a cluster) in bits 23-24.
  uint64_t (*clusterBits)(const uint8_t* words, size_t n);
};

// The fastest version this build and processor run.
Kernel best();
bool supports(Kernel kernel);
// A version this processor does not support gives the portable one.
const Kernels& kernels(Kernel kernel);
// The kernels of best(), chosen once.
inline const Kernels& fastest() {
  static const Kernels& k = kernels(best());
  return k;
}

}  // namespace vt::ascii
