/*
 * Converts text between UTF-8 and UTF-16LE without losing bytes that are not valid UTF-8, and
 * compares names by ASCII case only. Both TextToUtf16le and IsValidUtf8 step through their input
 * with DecodeUtf8, whose zero result marks an ill-formed byte. TextToUtf16le hides such a byte in
 * a lone low surrogate, and Utf16leToText turns that surrogate back into the byte, so the two must
 * agree on the range used.
 */
#include "Text.h"

namespace fk {

namespace {

// Written out by hand so the result does not depend on the locale; bytes of 0x80 and above pass
// unchanged, which keeps UTF-8 sequences whole.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The lead byte holds the top bits and each following byte six more: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, 0 when ill-formed
// (overlong forms, surrogates and values above U+10FFFF count as ill-formed).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  // The caller must pass i below s.size(), since the first byte is read before any length check.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // min is the smallest value that needs this length, so C0 80, which decodes to 0, fails against
  // 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void AppendUnit(std::string& out, uint32_t u) {
  out += char(u & 0xFF);
  out += char(u >> 8);
}

}  // namespace

std::string FoldCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string TextToUtf16le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      // Only bytes of 0x80 and above can fail to decode, so the unit falls in DC80..DCFF: byte FF
      // becomes U+DCFF. One byte is consumed, and decoding resumes at the next.
      cp = 0xDC00 + static_cast<unsigned char>(text[i]);
      len = 1;
    }
    if (cp >= 0x10000) {
      // The 20 bits left are split in two halves: U+1F600 leaves 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      AppendUnit(out, 0xD800 + (cp >> 10));
      AppendUnit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      AppendUnit(out, cp);
    }
    i += len;
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  uint32_t cp;
  for (size_t i = 0; i < text.size();) {
    const size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string Utf16leToText(std::string_view bytes) {
  std::string out;
  // An odd byte at the end is dropped.
  const size_t n = bytes.size() / 2;
  const auto unit = [&](size_t k) {
    return uint32_t(static_cast<unsigned char>(bytes[2 * k])) |
           (uint32_t(static_cast<unsigned char>(bytes[2 * k + 1])) << 8);
  };
  for (size_t k = 0; k < n; ++k) {
    const uint32_t u = unit(k);
    if (u == 0) break;
    // Pairs must be tried before the lone surrogates below; otherwise the low half of a real pair
    // could be taken for a hidden byte.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += char(u - 0xDC00);  // a byte that was not UTF-8
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);  // an unpaired surrogate from elsewhere
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace fk
