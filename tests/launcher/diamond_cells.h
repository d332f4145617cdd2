// The cells of the launcher's diamond figure as the title screen must show
// them, written out from its rows of column ranges: 114 cells.
#pragma once

#include <set>
#include <utility>

namespace launcher_test {

// (column, row), 1-based.
inline std::set<std::pair<int, int>> diamond_cells() {
  struct Span {
    int row, first, last;
  };
  const Span spans[] = {
      {3, 40, 40},  {4, 39, 41},  {5, 38, 42},  {6, 37, 43},  {7, 36, 44},  {8, 35, 45},
      {9, 34, 37},  {9, 43, 46},  {10, 33, 34}, {10, 46, 47}, {11, 32, 32}, {11, 48, 48},
      {13, 30, 30}, {13, 50, 50}, {14, 29, 30}, {14, 50, 51}, {15, 28, 30}, {15, 50, 52},
      {16, 27, 31}, {16, 49, 53}, {17, 26, 33}, {17, 47, 54}, {18, 25, 37}, {18, 43, 55},
  };
  std::set<std::pair<int, int>> cells;
  for (const Span& span : spans) {
    for (int column = span.first; column <= span.last; ++column) cells.insert({column, span.row});
  }
  return cells;
}

}  // namespace launcher_test
