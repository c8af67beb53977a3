// The settings file at the sizes a long-lived installation may reach: reading it
// at start, and one change (read again under the lock, written whole).
#include "platform/defaults/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kestrion;
namespace fs = std::filesystem;

namespace {

// A file of `count` keys as the program writes them, in a folder of its own.
struct SettingsFile {
    explicit SettingsFile(std::int64_t count) {
        std::string pattern = (fs::temp_directory_path() / "kestrion-bench-defaults-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        file = folder / "defaults.json";
        std::ofstream out(file);
        out << "{\n";
        for (std::int64_t i = 0; i < count; ++i)
            out << "  \"cable.known." << i << "\": \"00112233aabbccdd" << i << "\"" << (i + 1 < count ? ",\n" : "\n");
        out << "}\n";
    }
    ~SettingsFile() { fs::remove_all(folder); }
    fs::path folder;
    fs::path file;
};

void BM_ReadSettings(benchmark::State& state) {
    SettingsFile settings(state.range(0));
    for (auto _ : state) {
        JsonFileDefaults d(settings.file);
        benchmark::DoNotOptimize(d.string("cable.known.0"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadSettings)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ChangeOneSetting(benchmark::State& state) {
    SettingsFile settings(state.range(0));
    JsonFileDefaults d(settings.file);
    bool flag = false;
    for (auto _ : state) d.set("installation.finie", flag = !flag);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChangeOneSetting)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// What a start does with the file: one read and the handful of writes of the
// launch sequence (installation identifier, open at login, display size, the
// ledger's install time, permissions).
void BM_StartWith50000Settings(benchmark::State& state) {
    SettingsFile settings(50000);
    for (auto _ : state) {
        JsonFileDefaults d(settings.file);
        for (const char* key : {"installation.id", "ouvrirAuDemarrage", "display.size", "ledger.install", "perm"})
            d.set(key, std::string("value"));
    }
}
BENCHMARK(BM_StartWith50000Settings)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
