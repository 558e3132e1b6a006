#pragma once
// A PNG file of an RGBA picture (the window icon served to the page).
#include <cstdint>
#include <span>
#include <string>

namespace corvane::ui {

// `rgba` holds width × height pixels, 4 bytes each, rows from the top. Returns the
// empty text when the sizes do not match the pixels.
std::string encode_png_rgba(std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace corvane::ui
