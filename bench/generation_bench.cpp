// Generation over large templates: the generation end to end and fill_template() alone, on
// two templates of about 256 MiB: one placeholder per KiB of settings-like lines, and a dense
// one (see dense_line()). The templates and the output live in the folder named by
// KELPA_BENCH_DIR, or in a fresh temporary folder; bench/run also times dd and sed on them.
#include "bench_support.h"
#include "output/generation.h"
#include "output/template_filler.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace kelpa::bench;

struct Template {
    const char* name;
    std::string pattern;
};

const Template templates[] = {
    {"per_kib", settings_like_period()},
    {"dense", dense_line()},
};

// The template `name` of `mebibytes` MiB, kept for the next benchmark and for bench/run.
fs::path make_template(const Template& t, std::size_t mebibytes) {
    const fs::path path =
        bench_folder() / (std::string(t.name) + "-" + std::to_string(mebibytes) + ".tml");
    const std::size_t size = mebibytes * mebibyte;
    if (!fs::exists(path) || fs::file_size(path) != size) {
        write_repeated(path, t.pattern, size);
    }
    return path;
}

void generate_bench(benchmark::State& state, const Template& t, std::size_t mebibytes) {
    const fs::path template_path = make_template(t, mebibytes);
    const fs::path output_path = bench_folder() / (std::string(t.name) + "-output.xml");
    const kelpa::GenerationSettings settings = generation_settings(template_path, output_path);
    const kelpa::GenerationInputs inputs{"BenchNick", true, "192.168.0.5"};
    reset_peak_memory();
    for (auto _ : state) {
        // Each run writes a new output, as dd does in bench/run: replacing a large file also
        // frees the old one's blocks, which costs as much again on some file systems.
        state.PauseTiming();
        fs::remove(output_path);
        state.ResumeTiming();
        if (const auto failure = kelpa::try_generate(inputs, settings)) {
            state.SkipWithError(describe(*failure).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibytes * mebibyte));
    state.counters["peak_MiB"] = peak_memory_mib();
}

void fill_bench(benchmark::State& state, const Template& t, std::size_t mebibytes) {
    const fs::path template_path = make_template(t, mebibytes);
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

void register_benchmarks() {
    for (const Template& t : templates) {
        // The small template shows that memory does not grow with the template's size.
        for (const std::size_t mebibytes : {16, 256}) {
            benchmark::RegisterBenchmark(
                ("generate/" + std::string(t.name) + "/" + std::to_string(mebibytes)).c_str(),
                generate_bench, t, mebibytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
        }
        benchmark::RegisterBenchmark(("fill/" + std::string(t.name) + "/256").c_str(), fill_bench,
                                     t, 256)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
}

} // namespace

int main(int argc, char** argv) {
    return kelpa::bench::run_benchmarks(argc, argv, register_benchmarks);
}
