// The two haplotype-inference runs whose pairs files are read and combined.
#pragma once

namespace quelmar {

enum class Run { global, direct };

}  // namespace quelmar
