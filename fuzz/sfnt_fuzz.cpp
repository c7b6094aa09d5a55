// libFuzzer target for the terminal renderer's font table reader (parseFontTableMetrics), which reads
// font files found on disk or shipped as assets. The input is the whole file; it is copied into a buffer
// of exactly its size so that any read past the end trips the address sanitizer.
#include "rendering/atlas/font/FontTableMetrics.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  for (size_t i = 0; i < size; ++i) exact[i] = data[i];
  const auto metrics = vardel::parseFontTableMetrics(exact.get(), size);
  if (metrics && metrics->unitsPerEm == 0)
    std::abort();  // a parsed result never has unitsPerEm 0: the measurement divides by it
  // Every prefix must parse without reading past its own end, too.
  if (size > 0) {
    const size_t cut = data[0] % (size + 1);
    std::unique_ptr<uint8_t[]> prefix(new uint8_t[cut ? cut : 1]);
    for (size_t i = 0; i < cut; ++i) prefix[i] = data[i];
    (void)vardel::parseFontTableMetrics(prefix.get(), cut);
  }
  return 0;
}
