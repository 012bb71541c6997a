#include "host/seat/SeatKeyboardLayout.h"

#include <array>

namespace orvane {

namespace {

struct KeyCharacters {
    uint16_t keyCode;
    char unshifted;
    char shifted;
};

constexpr std::array<KeyCharacters, 47> characterKeys{{
    {0, 'a', 'A'},  {1, 's', 'S'},  {2, 'd', 'D'},   {3, 'f', 'F'},  {4, 'h', 'H'},  {5, 'g', 'G'},   {6, 'z', 'Z'},
    {7, 'x', 'X'},  {8, 'c', 'C'},  {9, 'v', 'V'},   {11, 'b', 'B'}, {12, 'q', 'Q'}, {13, 'w', 'W'},  {14, 'e', 'E'},
    {15, 'r', 'R'}, {16, 'y', 'Y'}, {17, 't', 'T'},  {18, '1', '!'}, {19, '2', '@'}, {20, '3', '#'},  {21, '4', '$'},
    {22, '6', '^'}, {23, '5', '%'}, {24, '=', '+'},  {25, '9', '('}, {26, '7', '&'}, {27, '-', '_'},  {28, '8', '*'},
    {29, '0', ')'}, {30, ']', '}'}, {31, 'o', 'O'},  {32, 'u', 'U'}, {33, '[', '{'}, {34, 'i', 'I'},  {35, 'p', 'P'},
    {37, 'l', 'L'}, {38, 'j', 'J'}, {39, '\'', '"'}, {40, 'k', 'K'}, {41, ';', ':'}, {42, '\\', '|'}, {43, ',', '<'},
    {44, '/', '?'}, {45, 'n', 'N'}, {46, 'm', 'M'},  {47, '.', '>'}, {50, '`', '~'},
}};

struct FixedKey {
    uint16_t keyCode;
    char character;
};

// Return, Tab, Space, Delete and Escape type the same character either way.
constexpr std::array<FixedKey, 5> fixedKeys{{{36, '\r'}, {48, '\t'}, {49, ' '}, {51, '\x7f'}, {53, '\x1b'}}};

}  // namespace

std::string SeatKeyboardLayout::characters(uint16_t keyCode, bool shifted) {
    for (const auto& key : fixedKeys) {
        if (key.keyCode == keyCode) return std::string(1, key.character);
    }
    for (const auto& key : characterKeys) {
        if (key.keyCode == keyCode) return std::string(1, shifted ? key.shifted : key.unshifted);
    }
    return {};
}

std::optional<SeatKeyboardLayout::Stroke> SeatKeyboardLayout::strokeFor(char character) {
    if (character == '\n' || character == '\r') return Stroke{36, false};
    if (character == '\t') return Stroke{48, false};
    if (character == ' ') return Stroke{49, false};
    for (const auto& key : characterKeys) {
        if (key.unshifted == character) return Stroke{key.keyCode, false};
        if (key.shifted == character) return Stroke{key.keyCode, true};
    }
    return std::nullopt;
}

std::string SeatKeyboardLayout::lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace orvane
