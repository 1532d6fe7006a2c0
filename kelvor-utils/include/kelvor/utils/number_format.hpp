#pragma once
// Number texts of the exporters, written with std::to_chars (locale-free).
//  Fixed:    exactly `digits` digits after the point, correctly rounded ("1.000000").
//  Shortest: the shortest text that reads back to the same value, positional
//            notation, no fraction when integral ("1", "0.5", "0.0000001").

#include <string>
#include <string_view>

namespace kelvor {

// The widest text any of these functions produces for a float or double.
inline constexpr size_t kMaxNumberText = 400;

// Writes into `out` (at least kMaxNumberText bytes); returns the length.
size_t format_fixed(char* out, double value, int digits = 6);
size_t format_shortest(char* out, float value);
size_t format_shortest(char* out, double value);

void append_fixed(std::string& out, double value, int digits = 6);
void append_shortest(std::string& out, float value);
void append_shortest(std::string& out, double value);

std::string fixed(double value, int digits = 6);
std::string shortest(float value);
std::string shortest(double value);

// The shortest text of a double in the form JSON writers use: always with a
// fraction or exponent so it reads back as a float ("2.0", "0.10000000149011612", "1e+300").
std::string shortest_json(double value);

}  // namespace kelvor
