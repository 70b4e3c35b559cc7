// Generation over hard inputs: templates that are nothing but placeholders, near misses of
// them, and values that hold their own placeholder or form one with the text around them;
// each at several sizes, through fill_template() and through generate(), so that the
// throughput shows whether the time stays linear. Every case is first checked on a smaller
// instance against a plain reference, and is not timed when the results differ.
//
// With KELPA_BENCH_LARGE set (a comma-separated list of sizes in MiB, e.g. "1024,4096"),
// templates of that size with one placeholder per KiB also go through generate() once each,
// reporting the throughput and the peak memory. Such a run needs about twice the template's
// size on the disk and is skipped when less than three times that size is free.
#include "bench_support.h"
#include "generation/generation.h"
#include "tests/output/fill_template.h"
#include "tests/output/reference_fill.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kelpa::bench;

struct Values {
    std::string name;
    std::string nick;
    std::string language;
    std::string address;
};

std::string reference_fill(std::string_view text, const Values& values) {
    return kelpa::test::reference_fill(text, {values.nick, values.language, values.address});
}

struct Case {
    std::string shape; // names the pattern
    std::string pattern;
    Values values;

    std::string name() const { return shape + "/" + values.name; }
};

// Every proper beginning of each placeholder, one after the other: "KKEKEL..." and so on.
std::string all_prefixes() {
    std::string text;
    for (std::string_view placeholder : {"KELPA_NICK", "KELPA_LANG", "KELPA_IP"}) {
        for (std::size_t n = 1; n < placeholder.size(); ++n) {
            text += placeholder.substr(0, n);
        }
    }
    return text;
}

std::vector<Case> cases() {
    const Values plain{"plain", "BenchNick", ".\\russian.xml", "192.168.0.5"};
    // Each value holds its own placeholder; the address also forms one with a following "IP".
    const Values self{"self", "KELPA_NICK", "KELPA_LANGKELPA_LANG", "KELPA_IPKELPA_"};
    // Each value brings in the next pass's placeholder, so later passes get more to do.
    const Values cascade{"cascade", "KELPA_LANGKELPA_IP", "KELPA_IPKELPA_IP", "192.168.0.5"};
    const std::string run3 = "KELPA_NICKKELPA_LANGKELPA_IP";
    const std::string around = "KELPA_KELPA_NICKNICKKELPA_KELPA_LANGLANGKELPA_IPIP";
    return {
        {"run3", run3, plain},
        {"nick_run", "KELPA_NICK", plain},
        {"lang_run", "KELPA_LANG", plain},
        {"ip_run", "KELPA_IP", plain},
        {"prefix_run", "KELPA_", plain},
        {"near_nick", "KELPA_NIKELPA_NICK", plain},
        {"overlap", "KELPA_NICKKELPA_NIC", plain},
        {"all_prefixes", all_prefixes(), plain},
        {"k_run", "K", plain},
        {"run3", run3, self},
        {"around", around, self},
        {"run3", run3, cascade},
        {"around", around, cascade},
    };
}

std::string read_file(const fs::path& path) {
    std::string text(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

bool run_generate(const fs::path& template_path, const fs::path& output_path,
                  const Values& values) {
    return !kelpa::try_generate({values.nick, true, values.address},
                                generation_settings(template_path, output_path, values.language));
}

// Empty when fill_template() and generate() both give the reference's result on a template of
// a little over 16 MiB (so that generate() reads it in several pieces), else what differs.
std::string check(const Case& c) {
    static std::map<std::string, std::string> checked;
    if (const auto found = checked.find(c.name()); found != checked.end()) {
        return found->second;
    }
    const std::string text = repeated(c.pattern, 16 * mebibyte + 13);
    const std::string expected = reference_fill(text, c.values);
    std::string problem;
    if (kelpa::fill_template(text, c.values.nick, c.values.language, c.values.address) !=
        expected) {
        problem = "fill_template differs from the reference";
    } else {
        const fs::path template_path = bench_folder() / "check.tml";
        const fs::path output_path = bench_folder() / "check.xml";
        const RemoveOnExit cleanup{template_path, output_path};
        std::ofstream(template_path, std::ios::binary) << text;
        if (!run_generate(template_path, output_path, c.values)) {
            problem = "generate failed";
        } else if (read_file(output_path) != expected) {
            problem = "generate differs from the reference";
        }
    }
    checked.emplace(c.name(), problem);
    return problem;
}

void fill_bench(benchmark::State& state, const Case& c, std::size_t size) {
    if (const std::string problem = check(c); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::size_t output_size = 0;
    reset_peak_memory();
    const std::string text = repeated(c.pattern, size);
    for (auto _ : state) {
        const std::string filled =
            kelpa::fill_template(text, c.values.nick, c.values.language, c.values.address);
        output_size = filled.size();
        benchmark::DoNotOptimize(filled.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["out_MiB"] = static_cast<double>(output_size) / mebibyte;
    // The template and the filled text are both held in memory here.
    state.counters["peak_MiB"] = peak_memory_mib();
}

void generate_bench(benchmark::State& state, const Case& c, std::size_t size) {
    if (const std::string problem = check(c); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const fs::path template_path = bench_folder() / "stress.tml";
    const fs::path output_path = bench_folder() / "stress.xml";
    const RemoveOnExit cleanup{template_path, output_path};
    if (!write_repeated(template_path, c.pattern, size)) {
        state.SkipWithError("could not write the template");
        return;
    }
    reset_peak_memory();
    for (auto _ : state) {
        if (!run_generate(template_path, output_path, c.values)) {
            state.SkipWithError("generate failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["out_MiB"] = static_cast<double>(fs::file_size(output_path)) / mebibyte;
    state.counters["peak_MiB"] = peak_memory_mib();
}

// Compares the output of a settings-like template with the reference, a few MiB at a time.
// Each piece is a whole number of the template's KiB lines, and no placeholder crosses a line,
// so the pieces can be filled apart.
bool output_matches(const fs::path& template_path, const fs::path& output_path,
                    const Values& values) {
    std::ifstream in(template_path, std::ios::binary);
    std::ifstream out(output_path, std::ios::binary);
    std::string piece(3 * mebibyte, '\0');
    std::string written;
    for (;;) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        const std::string expected = reference_fill(std::string_view{piece}.substr(0, got), values);
        written.resize(expected.size());
        out.read(written.data(), static_cast<std::streamsize>(written.size()));
        if (static_cast<std::size_t>(out.gcount()) != expected.size() || written != expected) {
            return false;
        }
    }
    return out.peek() == std::char_traits<char>::eof();
}

void large_bench(benchmark::State& state, std::size_t size) {
    const fs::path folder = bench_folder();
    const std::uintmax_t free_bytes = fs::space(folder).available;
    if (free_bytes < 3 * std::uintmax_t{size}) {
        const std::string message = "skipped: " + std::to_string(free_bytes / mebibyte) +
                                    " MiB free in " + folder.string() + " but a " +
                                    std::to_string(size / mebibyte) +
                                    " MiB template needs three times its size";
        std::cerr << message << "\n";
        state.SkipWithError(message.c_str());
        return;
    }
    const fs::path template_path = folder / "large.tml";
    const fs::path output_path = folder / "large.xml";
    const RemoveOnExit cleanup{template_path, output_path};
    if (!write_repeated(template_path, settings_like_period(), size)) {
        state.SkipWithError("could not write the template");
        return;
    }
    const Values values{"plain", "BenchNick", ".\\russian.xml", "192.168.0.5"};
    reset_peak_memory();
    for (auto _ : state) {
        if (!run_generate(template_path, output_path, values)) {
            state.SkipWithError("generate failed");
            return;
        }
    }
    state.counters["peak_MiB"] = peak_memory_mib();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    if (!output_matches(template_path, output_path, values)) {
        state.SkipWithError("generate differs from the reference");
    }
}

// Sizes in MiB from a comma-separated list; anything that is no positive number is left out.
std::vector<std::size_t> large_sizes(const char* list) {
    std::vector<std::size_t> sizes;
    std::string_view rest{list};
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item{rest.substr(0, comma)};
        if (const auto mebibytes = std::strtoull(item.c_str(), nullptr, 10); mebibytes > 0) {
            sizes.push_back(static_cast<std::size_t>(mebibytes));
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return sizes;
}

void register_benchmarks() {
    static const std::vector<Case> all = cases();
    for (const Case& c : all) {
        for (const std::size_t mebibytes : {16, 64, 256}) {
            const std::size_t size = mebibytes * mebibyte;
            // About 512 MiB of template per benchmark, whatever its size.
            const auto iterations = static_cast<benchmark::IterationCount>(512 / mebibytes);
            // Appended piece by piece: `"/" + c.name()` trips GCC 12's -Wrestrict false
            // positive in std::string's operator+ at -O3 (the Release build).
            const std::string suffix =
                std::string("/").append(c.name()).append("/").append(std::to_string(mebibytes));
            benchmark::RegisterBenchmark(("fill" + suffix).c_str(), fill_bench, c, size)
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("generate" + suffix).c_str(), generate_bench, c, size)
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    if (const char* list = std::getenv("KELPA_BENCH_LARGE")) {
        for (const std::size_t mebibytes : large_sizes(list)) {
            benchmark::RegisterBenchmark(("large/" + std::to_string(mebibytes)).c_str(),
                                         large_bench, mebibytes * mebibyte)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return kelpa::bench::run_benchmarks(argc, argv, register_benchmarks);
}
