// Generation over a large template: generate() end to end and fill_template() alone.
// The template (about 256 MiB, one placeholder per KiB) and the output live in the folder
// named by KELPA_BENCH_DIR, or in a fresh temporary folder; bench/run also times dd and
// sed on the same template.
#include "bench_support.h"
#include "output/generation.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace kelpa::bench;

// Settings-like XML lines, one placeholder in every KiB; kept for the next benchmark.
fs::path make_template(std::size_t mebibytes) {
    const fs::path path = bench_folder() / ("template-" + std::to_string(mebibytes) + ".tml");
    const std::size_t size = mebibytes * mebibyte;
    if (!fs::exists(path) || fs::file_size(path) != size) {
        write_repeated(path, settings_like_period(), size);
    }
    return path;
}

void BM_Generate(benchmark::State& state) {
    const auto mebibytes = static_cast<std::size_t>(state.range(0));
    const fs::path template_path = make_template(mebibytes);
    const fs::path ini = write_settings(template_path, bench_folder() / "output.xml");
    const kelpa::GenerationInputs inputs{"BenchNick", true, "192.168.0.5"};
    reset_peak_memory();
    for (auto _ : state) {
        // Each run writes a new output, as dd does in bench/run: replacing a large file also
        // frees the old one's blocks, which costs as much again on some file systems.
        state.PauseTiming();
        fs::remove(bench_folder() / "output.xml");
        state.ResumeTiming();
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
