// The terminal update for one key: the menu bar highlight moving one heading
// (about 24 cells change attribute) and the bytes the diff writer sends for
// it, written to /dev/null as the backend writes to the terminal (one
// write). Targets: under 300 bytes and under 1 ms of CPU per key.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/terminal_output.h"

namespace {

struct Heading {
  int column;
  const char* text;
};
constexpr Heading HEADINGS[] = {
    {2, " File "}, {9, " Reports "}, {19, " Utilities "}, {31, " Options "}};

void put(uint8_t* cells, int column, int row, const char* text, uint8_t attr) {
  for (; *text != '\0'; ++text, ++column) {
    cells[(row * 80 + column) * 2] = static_cast<uint8_t>(*text);
    cells[(row * 80 + column) * 2 + 1] = attr;
  }
}

// A main screen: menu bar on row 1, a frame of double lines, the blue scheme.
void draw_main_screen(uint8_t* cells, int highlighted) {
  for (int i = 0; i < platform::VIDEO_BYTES; i += 2) cells[i] = ' ', cells[i + 1] = 0x1F;
  for (int c = 0; c < 80; ++c) cells[(1 * 80 + c) * 2] = cells[(23 * 80 + c) * 2] = 0xCD;
  for (int r = 1; r < 24; ++r) cells[(r * 80) * 2] = cells[(r * 80 + 79) * 2] = 0xBA;
  for (int i = 0; i < 4; ++i) {
    put(cells, HEADINGS[i].column, 0, HEADINGS[i].text, i == highlighted ? 0x4E : 0x70);
  }
}

void BM_MenuHighlightMove(benchmark::State& state) {
  int fd = open("/dev/null", O_WRONLY);
  platform::OutputCaps caps;
  caps.colors = static_cast<int>(state.range(0));
  platform::TerminalShadow shadow{};
  platform::forget_shadow(shadow);
  uint8_t cells[platform::VIDEO_BYTES];
  draw_main_screen(cells, 0);
  std::string out;
  platform::CursorState cursor{0, 0, platform::CursorShape::hidden};
  platform::render_update(shadow, cells, cursor, 0, caps, out);
  int heading = 0;
  long bytes = 0;
  for (auto _ : state) {
    heading = (heading + 1) % 4;
    draw_main_screen(cells, heading);
    out.clear();
    platform::render_update(shadow, cells, cursor, 0, caps, out);
    bytes += static_cast<long>(out.size());
    benchmark::DoNotOptimize(write(fd, out.data(), out.size()));
  }
  close(fd);
  state.counters["bytes_per_key"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MenuHighlightMove)->Arg(256)->Arg(8)->Unit(benchmark::kMicrosecond);

// For comparison: a whole redraw (start, SIGWINCH, SIGCONT).
void BM_FullRedraw(benchmark::State& state) {
  int fd = open("/dev/null", O_WRONLY);
  platform::OutputCaps caps;
  platform::TerminalShadow shadow{};
  uint8_t cells[platform::VIDEO_BYTES];
  draw_main_screen(cells, 1);
  std::string out;
  platform::CursorState cursor{0, 0, platform::CursorShape::hidden};
  long bytes = 0;
  for (auto _ : state) {
    platform::forget_shadow(shadow);
    out.clear();
    platform::render_update(shadow, cells, cursor, 0, caps, out);
    bytes += static_cast<long>(out.size());
    benchmark::DoNotOptimize(write(fd, out.data(), out.size()));
  }
  close(fd);
  state.counters["bytes_per_redraw"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
