// The CP437 line-drawing characters the screens frame their boxes with, and
// the one way a row of such a box is built.
#pragma once

#include <string>

namespace screen {

// Single line.
constexpr char SINGLE_TOP_LEFT = '\xDA';
constexpr char SINGLE_TOP_RIGHT = '\xBF';
constexpr char SINGLE_BOTTOM_LEFT = '\xC0';
constexpr char SINGLE_BOTTOM_RIGHT = '\xD9';
constexpr char SINGLE_VERTICAL = '\xB3';
constexpr char SINGLE_HORIZONTAL = '\xC4';
constexpr char SINGLE_TEE_DOWN = '\xC2';
// Double line.
constexpr char DOUBLE_TOP_LEFT = '\xC9';
constexpr char DOUBLE_TOP_RIGHT = '\xBB';
constexpr char DOUBLE_BOTTOM_LEFT = '\xC8';
constexpr char DOUBLE_BOTTOM_RIGHT = '\xBC';
constexpr char DOUBLE_VERTICAL = '\xBA';
constexpr char DOUBLE_HORIZONTAL = '\xCD';

// A row of a box: the left character, `inner` times the fill, the right one.
inline std::string box_row(char left, char fill, int inner, char right) {
  return left + std::string(inner, fill) + right;
}

}  // namespace screen
