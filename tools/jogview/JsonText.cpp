/*
 * Appends text to the caller's buffer as a quoted JSON string. Bytes from 0x80 up go to utf8Length
 * and are copied whole when valid or replaced when not; the others pass through a switch that
 * escapes what JSON, or HTML on request, cannot hold raw.
 */
#include "JsonText.h"

#include <cstdint>

namespace JogView {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\\ufffd";

void appendUnicodeEscape(std::string* out, unsigned value) {
  out->append("\\u00");
  out->push_back(kHex[(value >> 4) & 0xf]);
  out->push_back(kHex[value & 0xf]);
}

// Length of the valid UTF-8 sequence at p (1 to 4), or 0.
size_t utf8Length(const unsigned char* p, size_t left) {
  const unsigned c = p[0];
  size_t length;
  uint32_t value;
  // 0xc0 and 0xc1 could only start overlong forms, and 0x80 to 0xbf never lead.
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
    value = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    value = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
    value = (value << 6) | (p[i] & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10ffff)) ||
      (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

void appendJsonString(std::string* out, std::string_view text, bool forHtml) {
  out->push_back('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned c = p[i];
    if (c >= 0x80) {
      const size_t length = utf8Length(p + i, size - i);
      if (length == 0) {
        out->append(kReplacement);
        // Skips one byte only, so a valid character right after a broken one survives; a cut-off
        // e2 82 gives two replacements.
        ++i;
      } else {
        out->append(reinterpret_cast<const char*>(p + i), length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        // With forHtml, "</script>" in the text cannot close the surrounding element, yet a JSON
        // parser restores the same characters.
        if (c < 0x20 || c == 0x7f || (forHtml && (c == '<' || c == '>' || c == '&'))) {
          appendUnicodeEscape(out, c);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

}  // namespace JogView
