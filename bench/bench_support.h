// Helpers shared by the generation benchmarks: the work folder, templates made of a repeated
// pattern, the settings that point the generation at them, and the peak memory.
#pragma once

#include "generation/generation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <malloc.h>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelpa::bench {

namespace fs = std::filesystem;

inline constexpr std::size_t mebibyte = std::size_t{1} << 20;

// KELPA_BENCH_DIR, or a fresh folder under the system's temporary folder.
inline fs::path bench_folder() {
    static const fs::path folder = [] {
        if (const char* given = std::getenv("KELPA_BENCH_DIR")) {
            return fs::path(given);
        }
        fs::path made = fs::temp_directory_path() / "kelpa-bench";
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

// `size` bytes of `pattern` repeated; the last copy is cut short where the size ends.
inline std::string repeated(std::string_view pattern, std::size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() + pattern.size() <= size) {
        text += pattern;
    }
    text += pattern.substr(0, size - text.size());
    return text;
}

// Writes the same bytes as repeated() to `path`, in blocks of about a MiB, so that templates
// of several GiB never sit in memory. Returns false when the file could not be written whole.
inline bool write_repeated(const fs::path& path, std::string_view pattern, std::size_t size) {
    const std::size_t copies = std::max<std::size_t>(1, mebibyte / pattern.size());
    const std::string block = repeated(pattern, copies * pattern.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::size_t left = size;
    while (out && left > 0) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.close();
    return !out.fail();
}

// Three KiB of settings-like XML lines: each KiB holds one placeholder, in the order nick,
// language, address. Repeated, it makes a template with one placeholder in every KiB.
inline std::string settings_like_period() {
    const char* const placeholders[] = {"KELPA_NICK", "KELPA_LANG", "KELPA_IP"};
    std::string period;
    for (const char* placeholder : placeholders) {
        std::string kib = "\t\t<Setting Name=\"Value\" Type=\"string\">";
        kib += placeholder;
        kib += "</Setting>\r\n";
        while (kib.size() < 1024) {
            const std::string line = "\t\t<Setting Name=\"Option" + std::to_string(kib.size()) +
                                     "\" Type=\"int\">1</Setting>\r\n";
            kib += line.substr(0, 1024 - kib.size());
        }
        period += kib;
    }
    return period;
}

// A dense template's line: three placeholders in a short settings-like line, then 700 bytes
// of text. Repeated, it puts a placeholder in about every 270 bytes.
inline std::string dense_line() {
    return "<Setting type=\"string\">KELPA_NICK</Setting> lorem ipsum dolor sit amet KELPA_LANG "
           "consectetur KELPA_IP adipiscing elit" +
           std::string(700, 'x') + "\n";
}

// What the generation is told to read and write, as the settings file would give it.
inline kelpa::GenerationSettings
generation_settings(const fs::path& template_path, const fs::path& output_path,
                    const std::string& language = ".\\russian.xml") {
    return {template_path, output_path, language};
}

// Peak resident memory since the last reset_peak_memory(), in MiB.
inline double peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            double kib = 0;
            fields >> kib;
            return kib / 1024;
        }
    }
    return 0;
}

// Hands memory freed by earlier benchmarks back to the system first, so that the peak
// measures what runs next rather than what the allocator kept. A fixed mmap threshold keeps
// every large block mapped on its own, as in a fresh process: otherwise the allocator raises
// the threshold after big frees and later blocks land in a heap that only grows.
inline void reset_peak_memory() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Removes the files it was given when it goes out of scope.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::initializer_list<fs::path> paths) : paths_(paths) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit() {
        for (const fs::path& path : paths_) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }

private:
    std::vector<fs::path> paths_;
};

// The main routine of a benchmark program. Its benchmarks are registered at run time, one
// per template, case and size, so Google Benchmark's own main does not serve.
inline int run_benchmarks(int argc, char** argv, void (*register_benchmarks)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kelpa::bench
