// Generation over a large template: generate() end to end and fill_template() alone.
// The template (about 256 MiB, one placeholder per KiB) and the output live in the folder
// named by KELPA_BENCH_DIR, or in a fresh temporary folder; bench/run also times dd and
// sed on the same template.
#include "output/generation.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

fs::path bench_folder() {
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

// Lines of settings-like XML, one placeholder in every KiB, written a KiB at a time.
fs::path make_template(std::size_t mebibytes) {
    const fs::path path = bench_folder() / ("template-" + std::to_string(mebibytes) + ".tml");
    const std::size_t size = mebibytes * mebibyte;
    if (fs::exists(path) && fs::file_size(path) == size) {
        return path;
    }
    const char* const placeholders[] = {"KELPA_NICK", "KELPA_LANG", "KELPA_IP"};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string kib;
    for (std::size_t i = 0; i < size / 1024; ++i) {
        kib = "\t\t<Setting Name=\"Value\" Type=\"string\">";
        kib += placeholders[i % 3];
        kib += "</Setting>\r\n";
        while (kib.size() < 1024) {
            const std::string line = "\t\t<Setting Name=\"Option" + std::to_string(kib.size()) +
                                     "\" Type=\"int\">1</Setting>\r\n";
            kib += line.substr(0, 1024 - kib.size());
        }
        out.write(kib.data(), static_cast<std::streamsize>(kib.size()));
    }
    return path;
}

fs::path write_settings(const fs::path& template_path, const fs::path& output_path) {
    const fs::path ini = bench_folder() / "bench.INI";
    std::ofstream(ini, std::ios::binary | std::ios::trunc)
        << "[Main]\r\nifile=" << template_path.string() << "\r\nofile=" << output_path.string()
        << "\r\nlangfile=.\\russian.xml\r\n";
    return ini;
}

// Peak resident memory since the last reset, in MiB.
double peak_memory_mib() {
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

void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Generate(benchmark::State& state) {
    const auto mebibytes = static_cast<std::size_t>(state.range(0));
    const fs::path template_path = make_template(mebibytes);
    const fs::path ini = write_settings(template_path, bench_folder() / "output.xml");
    const kelpa::GenerationInputs inputs{"BenchNick", true, "192.168.0.5"};
    reset_peak_memory();
    for (auto _ : state) {
        if (!kelpa::generate(inputs, ini.string())) {
            state.SkipWithError("generate failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibytes * mebibyte));
    state.counters["peak_MiB"] = peak_memory_mib();
}

void BM_FillTemplate(benchmark::State& state) {
    const fs::path template_path = make_template(static_cast<std::size_t>(state.range(0)));
    std::string text(fs::file_size(template_path), '\0');
    std::ifstream(template_path, std::ios::binary)
        .read(text.data(), static_cast<std::streamsize>(text.size()));
    for (auto _ : state) {
        std::string filled =
            kelpa::fill_template(text, "BenchNick", ".\\russian.xml", "192.168.0.5");
        benchmark::DoNotOptimize(filled.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The small template shows that memory does not grow with the template's size.
BENCHMARK(BM_Generate)
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_FillTemplate)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
