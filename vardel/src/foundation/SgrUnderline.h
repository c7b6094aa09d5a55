#pragma once

namespace vardel {

// Underline kinds of a cell's style, with the engine's numeric values.
enum class SgrUnderline : int {
    none = 0,
    single = 1,
    double_ = 2,
    curly = 3,
    dotted = 4,
    dashed = 5,
};

} // namespace vardel
