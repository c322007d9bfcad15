// The costly pictures: the background scene (drawn at start and on every DPI or appearance
// change while the window waits), the largest icon, and one primary button.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "launcher/art/brand.h"
#include "launcher/art/ornaments.h"
#include "launcher/art/scene.h"

namespace {

using namespace sk::art;

void BM_LauncherScene(benchmark::State& state) {
  const std::int64_t w = state.range(0), h = state.range(1);
  const double k = static_cast<double>(state.range(2));
  for (auto _ : state) {
    Canvas c = NewCanvas(w, h, Night);
    LauncherScene(w, h, k).Paint(c);
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_LauncherScene)->Args({768, 480, 1})->Args({1536, 960, 2})->Unit(benchmark::kMillisecond);

// The scene as the window uses it: painted, then converted into its 32-bit bitmap.
void BM_LauncherSceneToBGRA(benchmark::State& state) {
  const std::int64_t w = state.range(0), h = state.range(1);
  const double k = static_cast<double>(state.range(2));
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(4 * w * h));
  for (auto _ : state) {
    Canvas c = NewCanvas(w, h, Night);
    LauncherScene(w, h, k).Paint(c);
    c.PutBGRA(bgra);
    benchmark::DoNotOptimize(bgra.data());
  }
}
BENCHMARK(BM_LauncherSceneToBGRA)->Args({768, 480, 1})->Args({1536, 960, 2})->Unit(benchmark::kMillisecond);

void BM_Icon(benchmark::State& state) {
  for (auto _ : state) {
    Canvas c = Icon(state.range(0));
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_Icon)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);

// A hot primary button of 150 x 40 at k = 1 (plate, halo glow, chevron) on a canvas with room
// for the halo, as the window draws it over a copy of the background.
void BM_PrimaryButton(benchmark::State& state) {
  const double k = static_cast<double>(state.range(0));
  const double w = 150 * k, h = 40 * k, margin = 40 * k;
  const auto cw = static_cast<std::int64_t>(w + 2 * margin), ch = static_cast<std::int64_t>(h + 2 * margin);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(4 * cw * ch), 20);
  for (auto _ : state) {
    Canvas c = FromBGRA(bgra, cw, ch);
    Plate(c, true, false, true, false, false, margin, margin, w, h, k);
    Chevron(c, margin + w - 24 * k, margin + h / 2, 10 * k, k, Night);
    c.PutBGRA(bgra);
    benchmark::DoNotOptimize(bgra.data());
  }
}
BENCHMARK(BM_PrimaryButton)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
