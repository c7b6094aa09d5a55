// The bulk ASCII kernels of the engine: every version this processor runs gives what the portable one
// gives, for every length around the block sizes and every place a run can end. The engine's own
// tests reach only the fastest version through the C interface; this one compiles the kernels in.
#include "ascii_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using vt::ascii::Kernel;
using vt::ascii::Kernels;

namespace {

const Kernels& reference() { return vt::ascii::kernels(Kernel::portable); }

// Lengths that reach every block and tail size of the kernels (8, 16 and 32 bytes or cells).
std::vector<size_t> lengths() {
  std::vector<size_t> out;
  for (size_t n = 0; n <= 100; ++n) out.push_back(n);
  for (size_t n : {127u, 128u, 129u, 200u, 255u, 1000u}) out.push_back(n);
  return out;
}

class VtAsciiKernels : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!vt::ascii::supports(GetParam())) GTEST_SKIP() << "this processor does not run this version";
  }
  const Kernels& kernels() const { return vt::ascii::kernels(GetParam()); }
};

TEST_P(VtAsciiKernels, PrintableRunEndsAtTheFirstOtherByte) {
  std::mt19937 rng(7);
  const uint8_t others[] = {0x00, 0x1B, 0x0D, 0x1F, 0x7F, 0x80, 0xC3, 0xFF};
  for (size_t n : lengths()) {
    for (size_t stop = 0; stop <= n; ++stop) {  // stop == n: printable to the end
      std::vector<uint8_t> bytes(n + 1);
      for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(0x20 + rng() % 0x5F);
      if (stop < n) bytes[stop] = others[rng() % sizeof others];
      bytes[n] = 'x';  // past the end: never counted
      ASSERT_EQ(kernels().printableRun(bytes.data(), n), reference().printableRun(bytes.data(), n))
          << "length " << n << ", other byte at " << stop;
      ASSERT_EQ(kernels().printableRun(bytes.data(), n), stop);
    }
  }
}

TEST_P(VtAsciiKernels, WidenWritesExactlyTheRun) {
  constexpr uint64_t kGuard = 0xDEADBEEFDEADBEEFull, kHigh = uint64_t(0x12345) << 32;
  std::mt19937 rng(8);
  for (size_t n : lengths()) {
    std::vector<uint8_t> bytes(n + 8);
    for (auto& b : bytes) b = uint8_t(0x20 + rng() % 0x5F);
    std::vector<uint64_t> got(n + 16, kGuard), want(n + 16, kGuard);
    kernels().widen(bytes.data(), n, got.data() + 8, kHigh);
    reference().widen(bytes.data(), n, want.data() + 8, kHigh);
    ASSERT_EQ(got, want) << "length " << n;
  }
}

TEST_P(VtAsciiKernels, NarrowTellsEveryCellThatDiffers) {
  const uint64_t base = uint64_t(7) << 32;
  // one cell changed in each part of its value: beyond ASCII, its width, its kind, its style
  const uint64_t changes[] = {0x80, 0xFF, uint64_t(1) << 21, uint64_t(3) << 23, uint64_t(1) << 32, uint64_t(1) << 63};
  std::mt19937 rng(9);
  for (size_t n : lengths()) {
    if (n == 0) continue;
    for (size_t at = 0; at <= n; ++at) {  // at == n: every cell in order
      std::vector<uint64_t> cells(n);
      for (auto& c : cells) c = base | (0x20 + rng() % 0x5F);
      const uint64_t change = changes[rng() % (sizeof changes / sizeof changes[0])];
      if (at < n) cells[at] ^= change;
      std::vector<uint8_t> got(n + 1, 0xAA), want(n + 1, 0xAA);
      const uint64_t diff = kernels().narrow(cells.data(), n, got.data(), base);
      ASSERT_EQ(diff, reference().narrow(cells.data(), n, want.data(), base)) << "length " << n << ", at " << at;
      ASSERT_EQ(got, want) << "length " << n << ", at " << at;
      ASSERT_EQ(diff < 0x80, at == n) << "length " << n << ", at " << at;  // every change is above the ASCII bits
    }
  }
}

TEST_P(VtAsciiKernels, UsedLengthStopsAtTheLastCellThatIsNotEmpty) {
  std::mt19937 rng(10);
  for (size_t n : lengths()) {
    for (size_t used = 0; used <= n; ++used) {
      std::vector<uint64_t> cells(n + 1, 0);
      for (size_t i = 0; i < used; ++i) cells[i] = rng() % 3 == 0 ? 0 : rng();  // empty cells inside the row too
      if (used > 0) cells[used - 1] = uint64_t(1) << (rng() % 64);
      cells[n] = 1;  // past the end: never looked at
      ASSERT_EQ(kernels().usedLength(cells.data(), n), used) << "length " << n;
      ASSERT_EQ(reference().usedLength(cells.data(), n), used) << "length " << n;
    }
  }
}

TEST_P(VtAsciiKernels, WordsKeepTheLowHalvesAndCountValuesBeyondAscii) {
  const uint64_t base = uint64_t(0x2345) << 32;
  // values of every kind a row holds: ASCII, beyond it, wide, spacer tails (width bits only), clusters,
  // and cells of another style or with bits the engine never sets
  const uint64_t values[] = {0x41, 0x7F, 0x80, 0x6F22 | (1u << 21), 2u << 21, 0x10FFFF, (1u << 23) | 5, 0};
  const uint64_t changes[] = {0, 0, 0, uint64_t(1) << 25, uint64_t(1) << 31, uint64_t(1) << 32, uint64_t(1) << 63};
  std::mt19937 rng(11);
  for (size_t n : lengths()) {
    for (int round = 0; round < 8; ++round) {
      std::vector<uint64_t> cells(n + 1);
      for (auto& c : cells) c = base | values[rng() % (sizeof values / sizeof values[0])];
      if (n > 0) cells[rng() % n] ^= changes[rng() % (sizeof changes / sizeof changes[0])];
      std::vector<uint8_t> got(4 * n + 8, 0xAA), want(4 * n + 8, 0xAA);
      size_t gotBeyond = 99, wantBeyond = 98;
      const uint64_t diff = kernels().words(cells.data(), n, got.data() + 1, base, gotBeyond);
      ASSERT_EQ(diff, reference().words(cells.data(), n, want.data() + 1, base, wantBeyond)) << "length " << n;
      ASSERT_EQ(got, want) << "length " << n;
      ASSERT_EQ(gotBeyond, wantBeyond) << "length " << n;
      size_t beyond = 0;
      for (size_t i = 0; i < n; ++i) beyond += (cells[i] & 0x1FFFFFF) >= 0x80;
      ASSERT_EQ(gotBeyond, beyond) << "length " << n;
    }
  }
}

TEST_P(VtAsciiKernels, ClusterBitsFindEveryCluster) {
  std::mt19937 rng(12);
  for (size_t n = 0; n <= 64; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint32_t> words(n + 1);
      uint64_t want = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t kind = rng() % 4;  // 1: a cluster; 0, 2 and 3 are not
        words[i] = (rng() & 0x7FFFFF) | kind << 23 | (rng() & 0xFE000000u);
        want |= uint64_t(kind == 1) << i;
      }
      words[n] = 1u << 23;  // past the end: never reported
      std::vector<uint8_t> bytes(4 * n + 5);
      std::memcpy(bytes.data() + 1, words.data(), 4 * (n + 1));  // unaligned, as in a packed row
      ASSERT_EQ(kernels().clusterBits(bytes.data() + 1, n), want) << "length " << n;
      ASSERT_EQ(reference().clusterBits(bytes.data() + 1, n), want) << "length " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, VtAsciiKernels, ::testing::Values(Kernel::sse2, Kernel::avx2),
                         [](const ::testing::TestParamInfo<Kernel>& i) {
                           return std::string(i.param == Kernel::sse2 ? "sse2" : "avx2");
                         });

TEST(VtAsciiKernelChoice, TheFastestIsOneThisProcessorRuns) {
  EXPECT_TRUE(vt::ascii::supports(vt::ascii::best()));
  EXPECT_EQ(&vt::ascii::fastest(), &vt::ascii::kernels(vt::ascii::best()));
#if defined(__x86_64__)
  EXPECT_NE(vt::ascii::best(), Kernel::portable);
#endif
}

}  // namespace
