// One libFuzzer program per target: QUELMAR_FUZZ_TARGET names the function.
#include "targets.hpp"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The tools print their reports; only sanitizer and libFuzzer output matters here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quelmar_fuzz::QUELMAR_FUZZ_TARGET(data, size);
}
