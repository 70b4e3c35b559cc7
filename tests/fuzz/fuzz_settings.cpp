// The settings reader with arbitrary file bytes, section and key: it must never crash, never
// hand back more than 2047 bytes or a NUL, and read the same file the same way every time.
#include "settings/settings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/kelpa-fuzz-" + std::to_string(getpid()) + ".INI";
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(16);
    const std::string key = input.ConsumeRandomLengthString(16);
    const std::string fallback = input.ConsumeRandomLengthString(16);
    const std::string file = input.ConsumeRemainingBytesAsString();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;

    const std::string value = kelpa::read_setting(path, section, key, fallback);
    if (value.size() > kelpa::max_setting_length || value.find('\0') != std::string::npos) {
        std::abort();
    }
    if (kelpa::read_setting(path, section, key, fallback) != value) {
        std::abort();
    }
    return 0;
}
