#include "coordinates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "ascii.hpp"
#include "mem_str.hpp"

namespace trailmark {

namespace {

// One number as typed: its value without sign, whether it had a sign or a
// fraction.
struct Number {
  double value = 0;
  bool negative = false;
  bool signed_ = false;
  bool fraction = false;
};

// The pieces of a typed point: numbers, hemisphere letters (upper case) and
// the comma or semicolon between the halves. Blanks and the marks of
// degrees, minutes and seconds only end a number.
struct Piece {
  enum class Kind { kNumber, kLetter, kSeparator } kind;
  Number number;
  char letter = 0;
};

// The marks typed after degrees, minutes and seconds, in UTF-8.
constexpr std::array<std::string_view, 7> kMarks = {
    "\xC2\xB0", "\xC2\xBA", "'", "\xE2\x80\xB2", "\"", "\xE2\x80\xB3", "\xE2\x80\x99"};

// Reads a number at `at` (a sign, digits, at most one point and more
// digits, at least one digit in all) and moves `at` past it.
std::optional<Number> ReadNumber(std::string_view text, std::size_t& at) {
  Number number;
  if (text[at] == '-' || text[at] == '+') {
    number.signed_ = true;
    number.negative = text[at] == '-';
    ++at;
  }
  double scale = 1;
  std::size_t digits = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (IsAsciiDigit(c)) {
      ++digits;
      if (number.fraction) {
        scale /= 10;
        number.value += (c - '0') * scale;
      } else {
        number.value = number.value * 10 + (c - '0');
      }
    } else if (c == '.' && !number.fraction) {
      number.fraction = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  return number;
}

std::optional<std::vector<Piece>> Pieces(std::string_view text) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (const std::size_t blank = TypedBlankLength(text.substr(at)); blank > 0) {
      at += blank;
      continue;
    }
    bool mark = false;
    for (const std::string_view m : kMarks) {
      if (text.substr(at).starts_with(m)) {
        at += m.size();
        mark = true;
        break;
      }
    }
    if (mark) continue;
    if (c == ',' || c == ';') {
      pieces.push_back(Piece{Piece::Kind::kSeparator, {}, 0});
      ++at;
      continue;
    }
    if (IsAsciiLetter(c)) {
      const char upper = static_cast<char>(c & ~0x20);
      if (upper != 'N' && upper != 'S' && upper != 'E' && upper != 'W' && upper != 'O') {
        return std::nullopt;
      }
      pieces.push_back(Piece{Piece::Kind::kLetter, {}, upper});
      ++at;
      continue;
    }
    if (IsAsciiDigit(c) || c == '-' || c == '+' || c == '.') {
      const auto number = ReadNumber(text, at);
      if (!number) return std::nullopt;
      pieces.push_back(Piece{Piece::Kind::kNumber, *number, 0});
      continue;
    }
    return std::nullopt;
  }
  return pieces;
}

// One half: its numbers (degrees, then minutes, then seconds) and its
// letter, if any.
struct Half {
  std::vector<Number> numbers;
  char letter = 0;
};

// The degrees a half gives, signed; none when it is no angle of at most
// `limit` degrees, or its letter is none of `positive` and `negative`.
std::optional<double> Degrees(const Half& half, char positive, char negative, double limit) {
  if (half.numbers.empty() || half.numbers.size() > 3) return std::nullopt;
  if (half.letter != 0 && half.letter != positive && half.letter != negative) return std::nullopt;
  double value = 0;
  double unit = 1;
  for (std::size_t i = 0; i < half.numbers.size(); ++i) {
    const Number& number = half.numbers[i];
    if (i > 0 && (number.signed_ || number.value >= 60)) return std::nullopt;
    if (i + 1 < half.numbers.size() && number.fraction) return std::nullopt;
    if (i == 0 && number.signed_ && half.letter != 0) return std::nullopt;
    value += number.value * unit;
    unit /= 60;
  }
  if (value > limit) return std::nullopt;
  const bool negated = half.numbers.front().negative || half.letter == negative;
  return negated ? -value : value;
}

}  // namespace

std::optional<Coordinates> ParseCoordinates(std::string_view text) {
  const auto pieces = Pieces(text);
  if (!pieces || pieces->empty()) return std::nullopt;
  std::array<Half, 2> halves;
  bool separated = false;
  const bool lettered = std::any_of(pieces->begin(), pieces->end(), [](const Piece& piece) {
    return piece.kind == Piece::Kind::kLetter;
  });
  if (lettered) {
    // Each letter starts its half (`N 47 22.5 E 8 32.4`) or ends it
    // (`47.375N 8.54E`), as the first piece shows.
    const bool lettersFirst = pieces->front().kind == Piece::Kind::kLetter;
    std::size_t letters = 0;
    for (const Piece& piece : *pieces) {
      switch (piece.kind) {
        case Piece::Kind::kNumber: {
          const std::size_t at = lettersFirst ? letters - 1 : letters;
          if (at > 1 || (lettersFirst && separated && letters == 1)) return std::nullopt;
          halves[at].numbers.push_back(piece.number);
          break;
        }
        case Piece::Kind::kLetter:
          if (letters == 2) return std::nullopt;
          if (lettersFirst ? letters == 1 && halves[0].numbers.empty()
                           : halves[letters].numbers.empty()) {
            return std::nullopt;
          }
          halves[letters++].letter = piece.letter;
          break;
        case Piece::Kind::kSeparator:
          if (separated || letters != 1 || halves[0].numbers.empty() ||
              !halves[1].numbers.empty()) {
            return std::nullopt;
          }
          separated = true;
          break;
      }
    }
    if (letters != 2) return std::nullopt;
  } else {
    for (const Piece& piece : *pieces) {
      if (piece.kind == Piece::Kind::kSeparator) {
        if (separated) return std::nullopt;
        separated = true;
      } else {
        halves[separated ? 1 : 0].numbers.push_back(piece.number);
      }
    }
    if (!separated) {
      // Numbers alone: as many for each half.
      std::vector<Number> all = std::move(halves[0].numbers);
      if (all.size() % 2 != 0) return std::nullopt;
      const auto middle = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
      halves[0].numbers.assign(all.begin(), middle);
      halves[1].numbers.assign(middle, all.end());
    }
  }
  const auto latitude = Degrees(halves[0], 'N', 'S', 90);
  const auto longitude = Degrees(halves[1], 'E', 'W', 180);
  const auto longitudeGerman = Degrees(halves[1], 'O', 'W', 180);
  if (!latitude || (!longitude && !longitudeGerman)) return std::nullopt;
  return Coordinates{*latitude, longitude ? *longitude : *longitudeGerman};
}

std::optional<Coordinates> CoordinatesOf(std::string_view latitude, std::string_view longitude) {
  const auto degrees = [](std::string_view text, double limit) -> std::optional<double> {
    std::size_t at = 0;
    if (text.empty()) return std::nullopt;
    const auto number = ReadNumber(text, at);
    if (!number || at != text.size() || number->value > limit) return std::nullopt;
    return number->negative ? -number->value : number->value;
  };
  const auto lat = degrees(latitude, 90);
  const auto lon = degrees(longitude, 180);
  if (!lat || !lon) return std::nullopt;
  return Coordinates{*lat, *lon};
}

double DistanceKm(const Coordinates& a, const Coordinates& b) {
  constexpr double kEarthRadiusKm = 6371.0088;
  constexpr double kRadians = std::numbers::pi / 180;
  const double lat1 = a.latitude * kRadians;
  const double lat2 = b.latitude * kRadians;
  const double dLat = lat2 - lat1;
  const double dLon = (b.longitude - a.longitude) * kRadians;
  // The haversine form, which stays exact for points close together.
  const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}

}  // namespace trailmark
