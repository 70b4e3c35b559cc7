// Generation over large templates: the generation end to end, and fill_template() alone in
// turns with a plain copy of the same bytes (its limit), on two templates of about 256 MiB:
// one placeholder per KiB of settings-like lines, and a dense one (see dense_line()). The
// templates and the output live in the folder named by KELPA_BENCH_DIR, or in a fresh
// temporary folder; dd runs in turns with the generation, and bench/run times sed on them.
#include "bench_support.h"
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "tests/output/fill_template.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace {

using namespace kelpa::bench;

// Seconds since it was made.
class Stopwatch {
public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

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

// A durable plain copy of `from` to `to` by dd, the generation's limit on this machine: the
// same bytes read and written to the disk. Seconds it took, or a negative number if dd failed.
double time_dd(const fs::path& from, const fs::path& to) {
    fs::remove(to);
    const std::string command =
        "dd if='" + from.string() + "' of='" + to.string() + "' bs=1M conv=fsync status=none";
    const Stopwatch stopwatch;
    const int status = std::system(command.c_str());
    return status == 0 ? stopwatch.seconds() : -1;
}

// generate() in turns with dd on the same template, so that load from other programs falls on
// both alike; each one's best time counts.
void generate_bench(benchmark::State& state, const Template& t, std::size_t mebibytes) {
    const fs::path template_path = make_template(t, mebibytes);
    const fs::path output_path = bench_folder() / (std::string(t.name) + "-output.xml");
    const fs::path dd_path = bench_folder() / (std::string(t.name) + "-dd.out");
    const RemoveOnExit cleanup{dd_path};
    const kelpa::GenerationSettings settings = generation_settings(template_path, output_path);
    const kelpa::GenerationInputs inputs{"BenchNick", true, "192.168.0.5"};
    reset_peak_memory();
    double best = std::numeric_limits<double>::infinity();
    double dd_best = best;
    for (auto _ : state) {
        // Each run writes a new output, as dd does: replacing a large file also frees the old
        // one's blocks, which costs as much again on some file systems.
        state.PauseTiming();
        fs::remove(output_path);
        state.ResumeTiming();
        const Stopwatch stopwatch;
        if (const auto failure = kelpa::try_generate(inputs, settings)) {
            state.SkipWithError(describe(*failure).c_str());
            break;
        }
        best = std::min(best, stopwatch.seconds());
        state.PauseTiming();
        const double dd = time_dd(template_path, dd_path);
        state.ResumeTiming();
        if (dd < 0) {
            state.SkipWithError("dd failed");
            break;
        }
        dd_best = std::min(dd_best, dd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibytes * mebibyte));
    state.counters["peak_MiB"] = peak_memory_mib();
    state.counters["best_s"] = best;
    state.counters["dd_best_s"] = dd_best;
}

std::string read_template(const Template& t, std::size_t mebibytes) {
    const fs::path template_path = make_template(t, mebibytes);
    std::string text(fs::file_size(template_path), '\0');
    std::ifstream(template_path, std::ios::binary)
        .read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// fill_template against its limit on this machine: the same bytes copied into fresh memory
// (one allocation and one memcpy), as the filled text is written into fresh memory. The two
// take turns, so that load from other programs falls on both alike; each one's best time
// counts.
void fill_and_copy_bench(benchmark::State& state, const Template& t, std::size_t mebibytes) {
    const std::string text = read_template(t, mebibytes);
    double fill_best = std::numeric_limits<double>::infinity();
    double copy_best = fill_best;
    for (auto _ : state) {
        {
            const Stopwatch stopwatch;
            const std::string filled =
                kelpa::fill_template(text, "BenchNick", ".\\russian.xml", "192.168.0.5");
            benchmark::DoNotOptimize(filled.data());
            fill_best = std::min(fill_best, stopwatch.seconds());
        }
        {
            const Stopwatch stopwatch;
            const std::string copy{text};
            benchmark::DoNotOptimize(copy.data());
            copy_best = std::min(copy_best, stopwatch.seconds());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
    state.counters["fill_best_s"] = fill_best;
    state.counters["copy_best_s"] = copy_best;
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
        benchmark::RegisterBenchmark(("fill_and_copy/" + std::string(t.name) + "/256").c_str(),
                                     fill_and_copy_bench, t, 256)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
}

} // namespace

int main(int argc, char** argv) {
    return kelpa::bench::run_benchmarks(argc, argv, register_benchmarks);
}
